// The theme comes first so that each screen's own rules can refine the shared ones.
import "./styles/theme.css";
import { createRoot } from "react-dom/client";
import { App } from "./App";

createRoot(document.getElementById("root")!).render(<App />);
