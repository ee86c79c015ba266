import type { MouseEvent, Ref } from "react";
import { LogOut } from "lucide-react";
import { Spinner } from "./Spinner";

interface SignOutButtonProps {
  /** A sign-out is running: the button shows a spinner and takes no clicks. */
  busy: boolean;
  onClick: (event: MouseEvent<HTMLButtonElement>) => void;
  className?: string;
  withIcon?: boolean;
  ref?: Ref<HTMLButtonElement>;
}

/** The text button "Déconnexion" of the screens that a signed-in user can leave. */
export function SignOutButton({ busy, onClick, className = "", withIcon = false, ref }: SignOutButtonProps) {
  return (
    <button
      ref={ref}
      type="button"
      className={`btn-text signout-button ${className}`}
      disabled={busy}
      aria-busy={busy || undefined}
      onClick={onClick}
    >
      {busy ? <Spinner size={14} /> : withIcon && <LogOut size={14} />}
      Déconnexion
    </button>
  );
}
