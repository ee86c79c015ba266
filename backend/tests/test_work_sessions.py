"""One open session per user and workstation; replayed inserts are idempotent."""

import unittest
import uuid
from concurrent.futures import ThreadPoolExecutor

from stack import new_employee, new_session, quote, request, sql


def session_row(employee, hostname, session_id=None):
    return {"id": session_id or str(uuid.uuid4()), "user_id": employee.id,
            "computer_hostname": hostname, "ip_address": "10.0.0.7",
            "started_at": "2026-12-15T08:00:00+00:00"}


class OpenSessionTest(unittest.TestCase):
    def test_second_open_session_is_a_conflict_with_or_without_merge(self):
        employee = new_employee()
        first = new_session(employee, hostname="POSTE-01")
        for prefer in (None, "resolution=merge-duplicates"):
            reply = request("POST", "/rest/v1/work_sessions", session_row(employee, "POSTE-01"),
                            token=employee.token, prefer=prefer)
            self.assertEqual((reply.status, reply.json()["code"]), (409, "23505"), prefer)
            self.assertEqual(set(reply.json()), {"code", "message", "details", "hint"})
        # The recovery lookup of the agent finds the open one.
        found = request("GET", f"/rest/v1/work_sessions?user_id=eq.{employee.id}"
                        "&computer_hostname=eq.POSTE-01&ended_at=is.null"
                        "&select=id,started_at,computer_hostname&order=started_at.desc&limit=1",
                        token=employee.token)
        self.assertEqual(found.json(), [{"id": first, "started_at": "2026-12-15T08:00:00+00:00",
                                         "computer_hostname": "POSTE-01"}])

    def test_other_workstation_and_closed_session_do_not_conflict(self):
        employee = new_employee()
        first = new_session(employee, hostname="POSTE-A")
        new_session(employee, hostname="POSTE-B")
        close = request("PATCH", f"/rest/v1/work_sessions?id=eq.{first}", {
            "ended_at": "2026-12-15T12:00:00+00:00", "total_active_seconds": 3600,
            "total_idle_seconds": 600, "total_locked_seconds": 120}, token=employee.token)
        self.assertEqual((close.status, close.text), (204, ""))
        new_session(employee, hostname="POSTE-A")
        self.assertEqual(sql("select total_active_seconds, total_idle_seconds, total_locked_seconds,"
                             " ended_at from work_sessions where id = :'a0'", first),
                         [["3600", "600", "120", "2026-12-15 12:00:00+00"]])

    def test_patch_of_a_missing_row_answers_204(self):
        employee = new_employee()
        reply = request("PATCH", f"/rest/v1/work_sessions?id=eq.{uuid.uuid4()}",
                        {"ended_at": "2026-12-15T12:00:00+00:00"}, token=employee.token)
        self.assertEqual((reply.status, reply.text), (204, ""))

    def test_hostname_with_space_and_ampersand_matches_when_encoded(self):
        employee = new_employee()
        session_id = new_session(employee, hostname="Poste de Zoé & co")
        found = request("GET", f"/rest/v1/work_sessions?user_id=eq.{employee.id}"
                        f"&computer_hostname=eq.{quote('Poste de Zoé & co')}&ended_at=is.null"
                        "&started_at=gt.2026-12-14T20:00:00Z&select=id", token=employee.token)
        self.assertEqual(found.json(), [{"id": session_id}])


class ReplayTest(unittest.TestCase):
    def test_replayed_inserts_land_on_the_same_row(self):
        employee = new_employee()
        session = session_row(employee, "POSTE-R")
        event = {"id": str(uuid.uuid4()), "work_session_id": session["id"],
                 "event_type": "app_focus", "app_name": "code", "window_title": None,
                 "started_at": "2026-12-15T08:00:00+00:00",
                 "ended_at": "2026-12-15T08:00:42.5+00:00", "duration_seconds": 42}
        beat = {"id": str(uuid.uuid4()), "work_session_id": session["id"],
                "recorded_at": "2026-12-15T08:01:00+00:00",
                "mouse_movements_count": 5, "keyboard_strokes_count": 9}
        for table, row in (("work_sessions", session), ("activity_events", event),
                           ("activity_heartbeats", beat)):
            for _ in range(2):
                reply = request("POST", f"/rest/v1/{table}", row, token=employee.token,
                                prefer="resolution=merge-duplicates")
                self.assertEqual((reply.status, reply.text), (201, ""), table)
            self.assertEqual(sql(f"select count(*) from {table} where id = :'a0'", row["id"]),
                             [["1"]])
        # A replay of the session insert after its close keeps the close (merge of the sent
        # columns only).
        request("PATCH", f"/rest/v1/work_sessions?id=eq.{session['id']}",
                {"ended_at": "2026-12-15T09:00:00+00:00"}, token=employee.token)
        reply = request("POST", "/rest/v1/work_sessions", session, token=employee.token,
                        prefer="resolution=merge-duplicates")
        self.assertEqual(reply.status, 201)
        self.assertEqual(sql("select ended_at is not null from work_sessions where id = :'a0'",
                             session["id"]), [["t"]])

    def test_parallel_deliveries_all_land(self):
        employee = new_employee()
        session_id = new_session(employee)
        beats = [{"id": str(uuid.uuid4()), "work_session_id": session_id,
                  "recorded_at": "2026-12-15T08:01:00+00:00",
                  "mouse_movements_count": i, "keyboard_strokes_count": i} for i in range(40)]

        def deliver(row):
            return request("POST", "/rest/v1/activity_heartbeats", row, token=employee.token,
                           prefer="resolution=merge-duplicates").status

        with ThreadPoolExecutor(max_workers=16) as pool:
            self.assertEqual(set(pool.map(deliver, beats)), {201})
        self.assertEqual(sql("select count(*) from activity_heartbeats where work_session_id = :'a0'",
                             session_id), [["40"]])

    def test_array_insert_with_representation(self):
        employee = new_employee()
        session_id = new_session(employee)
        beats = [{"id": str(uuid.uuid4()), "work_session_id": session_id,
                  "recorded_at": f"2026-12-15T08:0{i}:00+00:00",
                  "mouse_movements_count": i, "keyboard_strokes_count": 0} for i in range(3)]
        reply = request("POST", "/rest/v1/activity_heartbeats?select=id,mouse_movements_count",
                        beats, token=employee.token, prefer="return=representation")
        self.assertEqual(reply.status, 201)
        self.assertEqual(reply.json(), [{"id": b["id"], "mouse_movements_count": b[
            "mouse_movements_count"]} for b in beats])
        latest = request("GET", f"/rest/v1/activity_heartbeats?work_session_id=eq.{session_id}"
                         "&order=recorded_at.desc&limit=1&select=recorded_at",
                         token=employee.token)
        self.assertEqual(latest.json(), [{"recorded_at": "2026-12-15T08:02:00+00:00"}])

    def test_bad_rows_are_refused_whole(self):
        employee = new_employee()
        session_id = new_session(employee)
        good = {"id": str(uuid.uuid4()), "work_session_id": session_id, "event_type": "idle",
                "started_at": "2026-12-15T08:00:00+00:00",
                "ended_at": "2026-12-15T08:05:00+00:00", "duration_seconds": 300}
        cases = [
            ({**good, "event_type": "typing"}, 400, "23514"),
            ({**good, "started_at": "not a time"}, 400, "22007"),
            ({**good, "work_session_id": "not-a-uuid"}, 400, "22P02"),
            ({**good, "work_session_id": str(uuid.uuid4())}, 403, "42501"),
            ({**good, "no_such_column": 1}, 400, "PGRST204"),
        ]
        for row, status, code in cases:
            reply = request("POST", "/rest/v1/activity_events", [good, row],
                            token=employee.token)
            self.assertEqual((reply.status, reply.json()["code"]), (status, code), row)
        self.assertEqual(sql("select count(*) from activity_events where id = :'a0'", good["id"]),
                         [["0"]])
        reply = request("POST", "/rest/v1/activity_events", raw_body="{not json",
                        token=employee.token)
        self.assertEqual((reply.status, reply.json()["code"]), (400, "PGRST102"))


if __name__ == "__main__":
    unittest.main()
