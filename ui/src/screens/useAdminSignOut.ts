import { useRef, useState } from "react";
import { PIN_LENGTH } from "../components/AdminPinDialog";
import { invoke } from "../ipc";
import { notifySuccess } from "../notify";
import { authStore } from "../store/authStore";

/** State and confirmation of the administrator PIN dialog. */
export function useAdminSignOut() {
  const [dialogOpen, setDialogOpen] = useState(false);
  const [pin, setPin] = useState("");
  const [pinError, setPinError] = useState("");
  const [verifying, setVerifying] = useState(false);
  // Two Enter presses can land before the first re-render; the ref closes that gap.
  const checking = useRef(false);

  function open() {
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
        await authStore.getState().signOut();
        notifySuccess("Déconnexion réussie");
      } else {
        setPinError("Code incorrect");
        setPin("");
      }
    } finally {
      checking.current = false;
      setVerifying(false);
    }
  }

  return {
    dialogOpen,
    pin,
    pinError,
    verifying,
    open,
    close: () => setDialogOpen(false),
    changePin,
    confirm: () => void confirm(),
  };
}
