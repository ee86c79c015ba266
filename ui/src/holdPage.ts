import { useEffect } from "react";
import { invoke } from "./ipc";

async function hold(held: boolean): Promise<void> {
  try {
    await invoke("plugin:webview|hold_page", { held });
  } catch {
    // A shell that cannot keep the page simply keeps it while the window is hidden, or not.
  }
}

/**
 * Keeps the window's page while the calling screen is shown: the shell lets the page go when the
 * window has been hidden for a while, which would throw away a half-read policy or a half-drawn
 * signature.
 */
export function useHoldPage(): void {
  useEffect(() => {
    void hold(true);
    return () => void hold(false);
  }, []);
}
