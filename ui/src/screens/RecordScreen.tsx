import { useEffect, useId, useRef, useState } from "react";
import { ArrowLeft, ChevronLeft, ChevronRight, ClipboardList, Download, FileText, WifiOff } from "lucide-react";
import { useLocation } from "wouter";
import { FailurePanel } from "../components/FailurePanel";
import { Spinner } from "../components/Spinner";
import { ApplicationList } from "../record/ApplicationList";
import { DaySummary } from "../record/DaySummary";
import { ExportPanel } from "../record/ExportPanel";
import { InputChart } from "../record/InputChart";
import { PrivacyNote } from "../record/PrivacyNote";
import { localDateOf, longDate, shiftDate } from "../record/localDate";
import { SignedPolicyView } from "../record/SignedPolicyView";
import { useDayRecord } from "../record/useDayRecord";
import { useFocusOnClose } from "../record/useFocusOnClose";
import { WorkstationQueue } from "../record/WorkstationQueue";
import { useAuth } from "../store/authStore";
import type { DayRecord } from "../types";
import "../record/record.css";

/** The id of the tracking screen's button that opens this screen; the focus goes back to it. */
export const OPEN_RECORD_ID = "open-record";

function isEmptyDay(record: DayRecord): boolean {
  const { active_seconds, idle_seconds, locked_seconds } = record.totals;
  return (
    record.sessions.length === 0 &&
    record.applications.length === 0 &&
    active_seconds + idle_seconds + locked_seconds === 0 &&
    record.input_by_hour.every((h) => h.keystrokes === 0 && h.mouse === 0) &&
    !record.daily_totals
  );
}

/**
 * "Mon relevé": what is recorded about the employee for one local day, as the employer sees it,
 * what still waits on this workstation, a copy of everything, and the policy they signed.
 */
export function RecordScreen() {
  const accessToken = useAuth((state) => state.session?.access_token ?? null);
  const [, navigate] = useLocation();
  const [today] = useState(() => localDateOf(Date.now()));
  const [date, setDate] = useState(today);
  const [view, setView] = useState<"record" | "policy">("record");
  const [exportOpen, setExportOpen] = useState(false);
  const { record, queue, reload, loadedAt } = useDayRecord(date, accessToken);
  const heading = useRef<HTMLHeadingElement>(null);
  const policyButton = useRef<HTMLButtonElement>(null);
  const exportButton = useRef<HTMLButtonElement>(null);
  const exportId = useId();

  useEffect(() => {
    heading.current?.focus();
  }, []);

  useFocusOnClose(view === "policy", policyButton);
  useFocusOnClose(exportOpen, exportButton);

  const shownDate = longDate(date);
  const offline = record.state === "ready" && record.value.offline;
  const announcement =
    record.state === "ready"
      ? `Relevé du ${shownDate} affiché${offline ? ", hors ligne" : ""}`
      : record.state === "failed"
        ? "Le relevé n'a pas pu être chargé"
        : "";

  return (
    <>
      <p className="sr-only" role="status">
        {view === "record" ? announcement : ""}
      </p>
      {view === "policy" && <SignedPolicyView accessToken={accessToken} onBack={() => setView("record")} />}
      <div className="screen record" hidden={view === "policy"}>
        <header className="record-header">
          <button type="button" className="btn-text record-back" onClick={() => navigate("/tracking")}>
            <ArrowLeft size={16} aria-hidden="true" />
            Suivi
          </button>
          <div className="screen-title">
            <ClipboardList size={22} className="accent" aria-hidden="true" />
            <h1 ref={heading} tabIndex={-1}>
              Mon relevé
            </h1>
          </div>
        </header>

        <nav className="record-day" aria-label="Jour affiché">
          <button
            type="button"
            className="icon-button record-day-step"
            aria-label="Jour précédent"
            onClick={() => setDate(shiftDate(date, -1))}
          >
            <ChevronLeft size={20} />
          </button>
          <p className="record-day-label">
            {date === today && <span className="record-day-today">Aujourd'hui · </span>}
            {shownDate}
          </p>
          <button
            type="button"
            className="icon-button record-day-step"
            aria-label="Jour suivant"
            disabled={date >= today}
            onClick={() => setDate(shiftDate(date, 1))}
          >
            <ChevronRight size={20} />
          </button>
          {date !== today && (
            <button type="button" className="btn-text record-day-back" onClick={() => setDate(today)}>
              Aujourd'hui
            </button>
          )}
        </nav>

        {offline && (
          <div className="record-banner">
            <WifiOff size={16} className="record-banner-icon" aria-hidden="true" />
            <div>
              <p className="record-banner-title">Hors ligne</p>
              <p className="record-banner-text">
                Seules les données encore enregistrées sur ce poste sont comptées ; celles déjà transmises n'ont pas pu
                être lues.
              </p>
              {record.state === "ready" && record.value.offline_reason && (
                <p className="record-banner-reason" translate="no">
                  {record.value.offline_reason}
                </p>
              )}
            </div>
          </div>
        )}

        <main className="record-body" tabIndex={0} aria-label={`Relevé du ${shownDate}`}>
          {record.state === "loading" && (
            <div className="record-loading">
              <Spinner size={24} label="Chargement" />
            </div>
          )}
          {record.state === "failed" && (
            <FailurePanel
              title="Le relevé n'a pas pu être chargé"
              detail={record.detail}
              retrying={false}
              onRetry={reload}
            />
          )}
          {record.state === "ready" &&
            (isEmptyDay(record.value) ? (
              <>
                <p className="record-empty record-empty-day">Aucune activité enregistrée ce jour-là.</p>
                <PrivacyNote record={record.value} />
              </>
            ) : (
              <>
                <DaySummary record={record.value} now={loadedAt} />
                <ApplicationList key={date} applications={record.value.applications} />
                {/* A day summed whole has no hours left: its input is told with what is kept. */}
                {!(record.value.daily_totals && record.value.input_by_hour.every((h) => h.keystrokes === 0 && h.mouse === 0)) && (
                  <InputChart input={record.value.input_by_hour} />
                )}
                <PrivacyNote record={record.value} />
              </>
            ))}
          <WorkstationQueue queue={queue} now={loadedAt} />
        </main>

        {exportOpen && (
          <div id={exportId} className="record-export-slot">
            <ExportPanel accessToken={accessToken} today={today} onClose={() => setExportOpen(false)} />
          </div>
        )}

        <footer className="screen-footer">
          <button ref={policyButton} type="button" className="btn-text record-policy-open" onClick={() => setView("policy")}>
            <FileText size={14} aria-hidden="true" />
            Politique de suivi
          </button>
          <button
            ref={exportButton}
            type="button"
            className="btn-primary record-export-open"
            aria-expanded={exportOpen}
            aria-controls={exportOpen ? exportId : undefined}
            onClick={() => setExportOpen(!exportOpen)}
          >
            <Download size={16} aria-hidden="true" />
            Exporter mes données
          </button>
        </footer>
      </div>
    </>
  );
}
