import { useEffect, useRef, useState } from "react";
import { ArrowLeft, FileText } from "lucide-react";
import { FailurePanel } from "../components/FailurePanel";
import { PolicyMarkdown } from "../components/PolicyMarkdown";
import { Spinner } from "../components/Spinner";
import { invoke } from "../ipc";
import type { SignedPolicy } from "../types";
import type { Loaded } from "./useDayRecord";
import { formatClock } from "./recordFormat";
import { localDateOf, longDate } from "./localDate";

function signedOn(iso: string): string {
  const at = Date.parse(iso);
  if (Number.isNaN(at)) return "";
  return `signée le ${longDate(localDateOf(at))} à ${formatClock(iso)}`;
}

/** The policy the employee signed, as they signed it, with the date of their signature. */
export function SignedPolicyView({ accessToken, onBack }: { accessToken: string | null; onBack: () => void }) {
  const [policy, setPolicy] = useState<Loaded<SignedPolicy | null>>({ state: "loading" });
  const [attempt, setAttempt] = useState(0);
  const heading = useRef<HTMLHeadingElement>(null);

  useEffect(() => {
    heading.current?.focus();
  }, []);

  useEffect(() => {
    let live = true;
    invoke<SignedPolicy | null>("get_signed_policy", { accessToken })
      .then((value) => live && setPolicy({ state: "ready", value: value ?? null }))
      .catch((error: unknown) =>
        live && setPolicy({ state: "failed", detail: typeof error === "string" ? error : null }),
      );
    return () => {
      live = false;
    };
  }, [accessToken, attempt]);

  const shown = policy.state === "ready" ? policy.value : null;

  return (
    <div className="screen record-policy">
      <header className="record-header">
        <button type="button" className="btn-text record-back" onClick={onBack}>
          <ArrowLeft size={16} aria-hidden="true" />
          Mon relevé
        </button>
        <div className="screen-title">
          <FileText size={22} className="accent" aria-hidden="true" />
          <h1 ref={heading} tabIndex={-1}>
            {shown?.title || "Politique de suivi"}
          </h1>
        </div>
        {shown && (
          <p className="record-policy-signed">
            Version {shown.version_number} · {signedOn(shown.signed_at)}
          </p>
        )}
      </header>
      <main className="record-body record-policy-body" tabIndex={0} aria-label="Texte de la politique signée">
        {policy.state === "loading" && (
          <div className="record-loading">
            <Spinner size={24} label="Chargement" />
          </div>
        )}
        {policy.state === "failed" && (
          <FailurePanel
            title="La politique n'a pas pu être chargée"
            detail={policy.detail}
            retrying={false}
            onRetry={() => {
              setPolicy({ state: "loading" });
              setAttempt((n) => n + 1);
            }}
            alert
          />
        )}
        {policy.state === "ready" &&
          (shown ? (
            <div className="record-policy-text">
              <PolicyMarkdown>{shown.content}</PolicyMarkdown>
            </div>
          ) : (
            <p className="record-empty">Aucune politique signée n'est connue pour l'instant.</p>
          ))}
      </main>
    </div>
  );
}
