import { useEffect } from "react";
import { authStore } from "../store/authStore";
import "./LoadingScreen.css";

let restoreStarted = false;

export function LoadingScreen() {
  useEffect(() => {
    // The restore runs once per page, however often this screen is drawn.
    if (restoreStarted) return;
    restoreStarted = true;
    void authStore.getState().initialize();
  }, []);

  return (
    <div className="loading-screen" role="status">
      <div className="loading-mark ping-host">
        <span className="ping loading-ping" aria-hidden="true" />
        <span className="loading-letters">CW</span>
      </div>
      <p className="loading-name">Corvane Duzorirod</p>
      <p className="loading-text">Chargement...</p>
    </div>
  );
}
