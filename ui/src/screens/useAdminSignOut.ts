import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { PIN_LENGTH } from "../components/AdminPinDialog";
import { invoke } from "../ipc";
import { notifySuccess } from "../notify";
import { signedOutText } from "../signedOutText";
import { authStore } from "../store/authStore";

/**
 * State and confirmation of the administrator PIN dialog. When the dialog closes, the focus goes
 * back to the button that opened it, or to `fallback` when that button has gone meanwhile (the
 * screen finished loading behind the dialog).
 */
export function useAdminSignOut(fallback: RefObject<HTMLElement | null>) {
  const [dialogOpen, setDialogOpen] = useState(false);
  const [pin, setPin] = useState("");
  const [pinError, setPinError] = useState("");
  const [verifying, setVerifying] = useState(false);
  const [signingOut, setSigningOut] = useState(false);
  // Two Enter presses can land before the first re-render; the ref closes that gap.
  const checking = useRef(false);
  const opener = useRef<HTMLElement | null>(null);

  useEffect(() => {
    if (dialogOpen || !opener.current) return;
    const target = opener.current.isConnected ? opener.current : fallback.current;
    opener.current = null;
    target?.focus();
  }, [dialogOpen, fallback]);

  function open(from: HTMLElement) {
    if (signingOut) return;
    opener.current = from;
    setPin("");
    setPinError("");
    setDialogOpen(true);
  }

  function changePin(typed: string) {
    setPin(typed.replace(/\D/g, "").slice(0, PIN_LENGTH));
    setPinError("");
  }

  async function confirm() {
    const session = authStore.getState().session;
    if (pin.length !== PIN_LENGTH || checking.current || !session) return;
    checking.current = true;
    setVerifying(true);
    setPinError("");
    try {
      let accepted: boolean;
      try {
        accepted = (await invoke<boolean>("verify_admin_pin", { accessToken: session.access_token, pin })) === true;
      } catch {
        setPinError("Erreur de vérification");
        return;
      }
      if (accepted) {
        setDialogOpen(false);
        setSigningOut(true);
        let waiting = 0;
        try {
          waiting = await authStore.getState().signOut();
        } finally {
          setSigningOut(false);
        }
        notifySuccess(signedOutText(waiting));
      } else {
        setPinError("Code incorrect");
        setPin("");
      }
    } finally {
      checking.current = false;
      setVerifying(false);
    }
  }

  const close = useCallback(() => setDialogOpen(false), []);

  return {
    dialogOpen,
    pin,
    pinError,
    verifying,
    signingOut,
    open,
    close,
    changePin,
    confirm: () => void confirm(),
  };
}
