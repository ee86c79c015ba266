import { useEffect, useState, type ReactNode } from "react";
import { Spinner } from "./Spinner";

/** How long a screen may wait on the core before it offers a way out. */
export const SLOW_AFTER_MS = 3000;

/**
 * The 24 px accent spinner a screen shows, centred, while it fetches what it draws; when that takes
 * longer than a few seconds, `exit` (the screen's sign-out) is shown below it.
 */
export function SlowLoading({ exit }: { exit: ReactNode }) {
  const [slow, setSlow] = useState(false);
  useEffect(() => {
    const timer = setTimeout(() => setSlow(true), SLOW_AFTER_MS);
    return () => clearTimeout(timer);
  }, []);

  return (
    <div className="centered-page slow-loading">
      <Spinner size={24} label="Chargement" />
      {slow && (
        <div className="slow-loading-exit">
          <p>Le chargement prend plus de temps que prévu.</p>
          {exit}
        </div>
      )}
    </div>
  );
}
