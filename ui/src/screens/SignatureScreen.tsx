import { useEffect, useId, useRef, useState } from "react";
import { ArrowLeft, CircleCheck, PenTool, TriangleAlert } from "lucide-react";
import { useLocation } from "wouter";
import { SignaturePad } from "../components/SignaturePad";
import { Spinner } from "../components/Spinner";
import { useHoldPage } from "../holdPage";
import { invoke } from "../ipc";
import { notifyFailure, notifySuccess } from "../notify";
import { authStore, useAuth } from "../store/authStore";
import { TITLES_NOT_RECORDED, TITLES_RECORDED } from "../record/PrivacyNote";
import type { ActivePolicy, AgentStatus } from "../types";
import { loadWorkstation, type Workstation } from "../workstation";
import "./SignatureScreen.css";

export function SignatureScreen() {
  useHoldPage();
  const session = useAuth((state) => state.session);
  const [, navigate] = useLocation();
  const [signature, setSignature] = useState<string | null>(null);
  const [workstation, setWorkstation] = useState<Workstation>({ name: "unknown", address: "0.0.0.0" });
  const [submitting, setSubmitting] = useState(false);
  const [formVersion, setFormVersion] = useState<string | null>(null);
  const [formMissing, setFormMissing] = useState(false);
  const [formRetrying, setFormRetrying] = useState(false);
  // The company's choice on window titles, as the core last read it; unknown: nothing said.
  const [titlesRecorded, setTitlesRecorded] = useState<boolean | null>(null);
  const retryForm = useRef<() => void>(() => {});
  const missingId = useId();

  const accessToken = session?.access_token;
  useEffect(() => {
    if (!accessToken) return;
    let live = true;
    const loadForm = async () => {
      try {
        const form = await invoke<ActivePolicy>("get_active_policy", { accessToken, policyType: "consent_form" });
        if (!live) return;
        // A form without a version id could not be referenced by the consent; keep signing off.
        setFormVersion(form.id || null);
        setFormMissing(!form.id);
      } catch {
        if (live) setFormMissing(true);
      }
    };
    invoke<AgentStatus>("get_agent_status")
      .then((status) => {
        if (live && typeof status.record_window_titles === "boolean") setTitlesRecorded(status.record_window_titles);
      })
      .catch(() => {});
    (async () => {
      const facts = await loadWorkstation();
      if (!live) return;
      setWorkstation(facts);
      await loadForm();
    })();
    retryForm.current = () => {
      setFormRetrying(true);
      void loadForm().finally(() => {
        if (live) setFormRetrying(false);
      });
    };
    return () => {
      live = false;
    };
  }, [accessToken]);

  async function submit() {
    if (!session || !signature || !formVersion || submitting) return;
    setSubmitting(true);
    try {
      await invoke<string>("submit_consent", {
        accessToken: session.access_token,
        userId: session.user.id,
        policyVersionId: formVersion,
        signatureData: signature,
        hostname: workstation.name,
        ipAddress: workstation.address,
      });
      notifySuccess("Consentement signé avec succès");
      authStore.getState().setConsentGiven(true);
    } catch (error) {
      notifyFailure(error, "Erreur lors de la soumission");
    } finally {
      setSubmitting(false);
    }
  }

  return (
    <div className="screen signature-screen">
      <header className="signature-header">
        <button type="button" className="btn-text signature-back" onClick={() => navigate("/consent-policy")}>
          <ArrowLeft size={14} />
          Retour à la politique
        </button>
        <div className="screen-title signature-title">
          <PenTool size={22} className="accent" aria-hidden="true" />
          <h1>Signature du consentement</h1>
        </div>
      </header>

      <div className="signature-middle">
        <section className="card signature-identity">
          <p className="signature-name">{session?.user.full_name}</p>
          <p className="signature-email">{session?.user.email}</p>
          {/* "unknown" is what the consent records; the employee reads it in French. */}
          <p className="signature-host">Poste : {workstation.name === "unknown" ? "inconnu" : workstation.name}</p>
          <p className="signature-ip">IP : {workstation.address}</p>
        </section>
        <section className="card">
          <p className="signature-statement">
            En signant ci-dessous, je confirme avoir lu et accepté la politique de surveillance informatique
            d'Orvalis inc. conformément aux dispositions de la Loi 25.
          </p>
          {titlesRecorded !== null && (
            <p className="signature-titles">{titlesRecorded ? TITLES_RECORDED : TITLES_NOT_RECORDED}</p>
          )}
          <SignaturePad width={380} height={160} onChange={setSignature} />
        </section>
      </div>

      <footer className="screen-footer signature-footer">
        {formMissing && (
          <p id={missingId} className="signature-form-missing" role="alert">
            <TriangleAlert size={14} className="signature-form-missing-icon" aria-hidden="true" />
            <span>
              Signature impossible : le formulaire de consentement n'a pas pu être chargé.{" "}
              <button
                type="button"
                className="btn-text signature-form-retry"
                disabled={formRetrying}
                onClick={() => retryForm.current()}
              >
                Réessayer
              </button>
            </span>
          </p>
        )}
        <button
          type="button"
          className="btn-primary signature-submit"
          aria-label="Signer et accepter"
          aria-describedby={formMissing ? missingId : undefined}
          disabled={!signature || submitting || !formVersion}
          onClick={() => void submit()}
        >
          {submitting ? (
            <Spinner size={16} />
          ) : (
            <>
              <CircleCheck size={16} />
              Signer et accepter
            </>
          )}
        </button>
      </footer>
    </div>
  );
}
