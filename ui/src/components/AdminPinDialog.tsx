import { useEffect, useId, type KeyboardEvent } from "react";
import { Shield, X } from "lucide-react";
import { Spinner } from "./Spinner";
import "./AdminPinDialog.css";

export const PIN_LENGTH = 6;

interface AdminPinDialogProps {
  pin: string;
  pinError: string;
  verifying: boolean;
  onPinChange: (pin: string) => void;
  onConfirm: () => void;
  onClose: () => void;
}

export function AdminPinDialog({ pin, pinError, verifying, onPinChange, onConfirm, onClose }: AdminPinDialogProps) {
  const titleId = useId();
  const textId = useId();
  const errorId = useId();

  // Escape closes the dialog like "Annuler", wherever the focus is.
  useEffect(() => {
    const onEscape = (event: globalThis.KeyboardEvent) => {
      if (event.key === "Escape") {
        event.preventDefault();
        onClose();
      }
    };
    window.addEventListener("keydown", onEscape);
    return () => window.removeEventListener("keydown", onEscape);
  }, [onClose]);

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") {
      event.preventDefault();
      onConfirm();
    }
  };

  return (
    // Clicking the layer does nothing, not even take the focus from the PIN field: only x and
    // "Annuler" close the dialog.
    <div
      className="pin-layer"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) event.preventDefault();
      }}
    >
      <div className="pin-dialog" role="dialog" aria-modal="true" aria-labelledby={titleId} aria-describedby={textId}>
        <div className="pin-top">
          <div className="pin-heading">
            <span className="pin-badge">
              <Shield size={20} />
            </span>
            <h2 id={titleId}>Déconnexion administrateur</h2>
          </div>
          <button type="button" className="icon-button" aria-label="Fermer" onClick={onClose}>
            <X size={18} />
          </button>
        </div>
        <p id={textId} className="pin-text">
          Cette action est protégée. Entrez le code administrateur pour déconnecter l'agent.
        </p>
        <label className="sr-only" htmlFor={`${titleId}-pin`}>
          Code administrateur
        </label>
        {/* No maxLength: the browser would cut a pasted "12 34 56" before its digits are picked out. */}
        <input
          id={`${titleId}-pin`}
          className="pin-field"
          type="password"
          inputMode="numeric"
          autoComplete="off"
          placeholder="000000"
          autoFocus
          aria-invalid={pinError ? true : undefined}
          aria-describedby={pinError ? errorId : undefined}
          value={pin}
          onChange={(event) => onPinChange(event.target.value)}
          onKeyDown={onKeyDown}
        />
        {pinError && (
          <p id={errorId} className="pin-error" role="alert">
            {pinError}
          </p>
        )}
        <div className="pin-buttons">
          <button type="button" className="btn-text pin-cancel" onClick={onClose}>
            Annuler
          </button>
          <button
            type="button"
            className="btn-primary pin-confirm"
            aria-label="Confirmer"
            disabled={pin.length !== PIN_LENGTH || verifying}
            onClick={onConfirm}
          >
            {verifying ? <Spinner size={16} /> : "Confirmer"}
          </button>
        </div>
      </div>
    </div>
  );
}
