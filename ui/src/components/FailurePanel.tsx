import type { ReactNode } from "react";
import { RotateCcw, TriangleAlert } from "lucide-react";
import { Spinner } from "./Spinner";
import "./FailurePanel.css";

interface FailurePanelProps {
  title: string;
  children?: ReactNode;
  /** The command's own text, when it gave one. */
  detail: string | null;
  retrying: boolean;
  onRetry: () => void;
  /** Announce the failure at once to assistive technology (unless the screen has its own live region). */
  alert?: boolean;
}

/** What a screen shows in place of something that could not be had, with a way to try again. */
export function FailurePanel({ title, children, detail, retrying, onRetry, alert = false }: FailurePanelProps) {
  return (
    <div className="failure-panel" role={alert ? "alert" : undefined}>
      <p className="failure-panel-title">
        <TriangleAlert size={16} className="failure-panel-icon" aria-hidden="true" />
        {title}
      </p>
      {children && <p className="failure-panel-text">{children}</p>}
      {detail && (
        <p className="failure-panel-detail" translate="no">
          {detail}
        </p>
      )}
      <button
        type="button"
        className="btn-primary failure-panel-retry"
        aria-label="Réessayer"
        aria-busy={retrying || undefined}
        disabled={retrying}
        onClick={onRetry}
      >
        {retrying ? (
          <Spinner size={16} />
        ) : (
          <>
            <RotateCcw size={16} />
            Réessayer
          </>
        )}
      </button>
    </div>
  );
}
