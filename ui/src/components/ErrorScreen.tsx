import type { FallbackProps } from "react-error-boundary";
import { RotateCcw, TriangleAlert } from "lucide-react";
import "./ErrorScreen.css";

export function ErrorScreen({ error, resetErrorBoundary }: FallbackProps) {
  const message = error instanceof Error ? error.message : String(error);
  return (
    <div className="error-screen" role="alert">
      <div className="error-screen-badge">
        <TriangleAlert size={28} />
      </div>
      <h1>Une erreur est survenue</h1>
      <p className="error-screen-lead">L'application a rencontré un problème inattendu.</p>
      <p className="error-screen-detail" translate="no">{message}</p>
      <button type="button" className="btn-primary error-screen-retry" onClick={resetErrorBoundary}>
        <RotateCcw size={16} />
        Réessayer
      </button>
    </div>
  );
}
