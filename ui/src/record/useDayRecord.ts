import { useCallback, useEffect, useState } from "react";
import { invoke } from "../ipc";
import type { DayRecord, LocalQueueState } from "../types";

export type Loaded<T> = { state: "loading" } | { state: "ready"; value: T } | { state: "failed"; detail: string | null };

type Answer<T> = Exclude<Loaded<T>, { state: "loading" }> & { request: string };

const detailOf = (error: unknown) => (typeof error === "string" ? error : null);

/**
 * The record of `date` and the state of this workstation's queue, read again whenever the date
 * changes or `reload` is called. The record shows as loading until the answer for the current
 * request comes; an answer for a day no longer shown is dropped. The queue's last answer stays
 * shown while it is read again.
 */
export function useDayRecord(date: string, accessToken: string | null) {
  const [attempt, setAttempt] = useState(0);
  const request = `${date}#${attempt}`;
  const [record, setRecord] = useState<Answer<DayRecord> | null>(null);
  const [queue, setQueue] = useState<Loaded<LocalQueueState>>({ state: "loading" });
  // When the last answer came: ages and "aujourd'hui" are reckoned from it.
  const [loadedAt, setLoadedAt] = useState(() => Date.now());

  useEffect(() => {
    let live = true;
    invoke<DayRecord>("get_day_record", { date, accessToken })
      .then((value) => {
        if (!live) return;
        setLoadedAt(Date.now());
        setRecord({ state: "ready", value, request });
      })
      .catch((error: unknown) => live && setRecord({ state: "failed", detail: detailOf(error), request }));
    invoke<LocalQueueState>("get_local_queue_state")
      .then((value) => {
        if (!live) return;
        setLoadedAt(Date.now());
        setQueue({ state: "ready", value });
      })
      .catch((error: unknown) => live && setQueue({ state: "failed", detail: detailOf(error) }));
    return () => {
      live = false;
    };
  }, [date, accessToken, request]);

  const reload = useCallback(() => setAttempt((n) => n + 1), []);
  const shown: Loaded<DayRecord> = record && record.request === request ? record : { state: "loading" };
  return { record: shown, queue, reload, loadedAt };
}
