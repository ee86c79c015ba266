import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { ArrowRight, FileText } from "lucide-react";
import { useLocation } from "wouter";
import { PolicyMarkdown } from "../components/PolicyMarkdown";
import { FailurePanel } from "../components/FailurePanel";
import { SignOutButton } from "../components/SignOutButton";
import { SlowLoading } from "../components/SlowLoading";
import { useHoldPage } from "../holdPage";
import { invoke } from "../ipc";
import { notifyFailure, notifySuccess } from "../notify";
import { signedOutText } from "../signedOutText";
import { authStore, useAuth } from "../store/authStore";
import type { ActivePolicy } from "../types";
import "./PolicyReaderScreen.css";

interface Documents {
  policy: ActivePolicy;
  consentForm: ActivePolicy;
}

/** Distance from the end of the reading area under which it counts as read. */
const READ_MARGIN_PX = 30;

function atEnd(area: HTMLElement): boolean {
  return area.scrollHeight - area.scrollTop - area.clientHeight < READ_MARGIN_PX;
}

export function PolicyReaderScreen() {
  useHoldPage();
  const accessToken = useAuth((state) => state.session?.access_token);
  const [, navigate] = useLocation();
  const [documents, setDocuments] = useState<Documents | null>(null);
  const [loading, setLoading] = useState(true);
  const [failed, setFailed] = useState<{ detail: string | null } | null>(null);
  const [retrying, setRetrying] = useState(false);
  const [signingOut, setSigningOut] = useState(false);
  const [read, setRead] = useState(false);
  const areaRef = useRef<HTMLDivElement>(null);
  const retryLoad = useRef<() => void>(() => {});

  useEffect(() => {
    if (!accessToken) return;
    let live = true;
    const load = () =>
      Promise.all([
        invoke<ActivePolicy>("get_active_policy", { accessToken, policyType: "policy" }),
        invoke<ActivePolicy>("get_active_policy", { accessToken, policyType: "consent_form" }),
      ])
        .then(([policy, consentForm]) => {
          if (!live) return;
          setDocuments({ policy, consentForm });
          setFailed(null);
        })
        .catch((error: unknown) => {
          if (!live) return;
          notifyFailure(error, "Erreur chargement politique");
          setFailed({ detail: typeof error === "string" ? error : null });
        })
        .finally(() => {
          if (live) setLoading(false);
        });
    void load();
    retryLoad.current = () => {
      setRetrying(true);
      void load().finally(() => {
        if (live) setRetrying(false);
      });
    };
    return () => {
      live = false;
    };
  }, [accessToken]);

  async function signOut() {
    setSigningOut(true);
    let waiting = 0;
    try {
      waiting = await authStore.getState().signOut();
    } finally {
      setSigningOut(false);
    }
    if (waiting > 0) notifySuccess(signedOutText(waiting));
  }

  const checkEnd = useCallback(() => {
    const area = areaRef.current;
    if (area && atEnd(area)) setRead(true);
  }, []);

  // Documents short enough to fit leave nothing to scroll, so no scroll event would ever come:
  // the same end test runs once they are drawn and whenever the area changes size.
  useLayoutEffect(() => {
    const area = areaRef.current;
    if (loading || !documents || !area) return;
    checkEnd();
    const observer = new ResizeObserver(checkEnd);
    observer.observe(area);
    for (const child of Array.from(area.children)) observer.observe(child);
    return () => observer.disconnect();
  }, [loading, documents, checkEnd]);

  const signOutButton = (className: string) => (
    <SignOutButton className={className} busy={signingOut} onClick={() => void signOut()} />
  );

  if (loading) return <SlowLoading exit={signOutButton("policy-signout")} />;

  const version = documents?.policy.version_number || "1.0";

  return (
    <div className="screen policy-reader">
      <header className="policy-header">
        <div className="screen-title">
          <FileText size={22} className="accent" aria-hidden="true" />
          <h1>Politique de surveillance</h1>
        </div>
        <p className="policy-intro">
          Veuillez lire la politique ci-dessous avant de signer le consentement. Version {version}
        </p>
      </header>

      <div className="policy-area-slot">
        <div
          ref={areaRef}
          className="policy-area"
          tabIndex={0}
          role="region"
          aria-label="Politique de surveillance et formulaire de consentement"
          onScroll={checkEnd}
        >
          {documents ? (
            <>
              <PolicyMarkdown>{documents.policy.content}</PolicyMarkdown>
              <hr className="policy-separator" />
              <PolicyMarkdown>{documents.consentForm.content}</PolicyMarkdown>
            </>
          ) : (
            failed && (
              <FailurePanel
                title="La politique n'a pas pu être chargée"
                detail={failed.detail}
                retrying={retrying}
                onRetry={() => retryLoad.current()}
                alert
              />
            )
          )}
        </div>
      </div>

      <footer className="screen-footer">
        {signOutButton("policy-signout")}
        <button
          type="button"
          className="btn-primary policy-continue"
          disabled={!read}
          onClick={() => navigate("/consent-signature")}
        >
          {read ? (
            <>
              J'ai lu, signer
              <ArrowRight size={16} />
            </>
          ) : (
            "Lisez jusqu'au bout pour continuer"
          )}
        </button>
      </footer>
    </div>
  );
}
