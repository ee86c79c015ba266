import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { ArrowRight, FileText } from "lucide-react";
import { useLocation } from "wouter";
import { PolicyMarkdown } from "../components/PolicyMarkdown";
import { ScreenSpinner } from "../components/Spinner";
import { invoke } from "../ipc";
import { notifyFailure } from "../notify";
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
  const accessToken = useAuth((state) => state.session?.access_token);
  const [, navigate] = useLocation();
  const [documents, setDocuments] = useState<Documents | null>(null);
  const [loading, setLoading] = useState(true);
  const [read, setRead] = useState(false);
  const areaRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!accessToken) return;
    let live = true;
    Promise.all([
      invoke<ActivePolicy>("get_active_policy", { accessToken, policyType: "policy" }),
      invoke<ActivePolicy>("get_active_policy", { accessToken, policyType: "consent_form" }),
    ])
      .then(([policy, consentForm]) => {
        if (live) setDocuments({ policy, consentForm });
      })
      .catch((error: unknown) => {
        if (live) notifyFailure(error, "Erreur chargement politique");
      })
      .finally(() => {
        if (live) setLoading(false);
      });
    return () => {
      live = false;
    };
  }, [accessToken]);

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

  if (loading) return <ScreenSpinner />;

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
          {documents && (
            <>
              <PolicyMarkdown>{documents.policy.content}</PolicyMarkdown>
              <hr className="policy-separator" />
              <PolicyMarkdown>{documents.consentForm.content}</PolicyMarkdown>
            </>
          )}
        </div>
      </div>

      <footer className="screen-footer">
        <button type="button" className="btn-text policy-signout" onClick={() => void authStore.getState().signOut()}>
          Déconnexion
        </button>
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
