"""Recorded activity cannot be rewritten with an employee's token, while every write the agent
makes still lands: replayed inserts, the close through the outbox (alone or merged into a pending
insert), the orphan watchdog's direct close and the adoption after a 409."""

import unittest
import uuid

from stack import new_employee, new_session, request, service_role_key, sql

MERGE = "resolution=merge-duplicates"


def session_row(employee, hostname, **extra):
    return {"id": str(uuid.uuid4()), "user_id": employee.id, "computer_hostname": hostname,
            "ip_address": "10.0.0.7", "started_at": "2026-12-15T08:00:00+00:00", **extra}


def event_row(session_id, **extra):
    return {"id": str(uuid.uuid4()), "work_session_id": session_id, "event_type": "app_focus",
            "app_name": "excel.exe", "window_title": "Budget 2027.xlsx",
            "started_at": "2026-12-15T08:00:00+00:00", "ended_at": "2026-12-15T08:05:00+00:00",
            "duration_seconds": 300, **extra}


def heartbeat_row(session_id, **extra):
    return {"id": str(uuid.uuid4()), "work_session_id": session_id,
            "recorded_at": "2026-12-15T08:01:00+00:00", "mouse_movements_count": 40,
            "keyboard_strokes_count": 120, **extra}


CLOSE = {"ended_at": "2026-12-15T12:00:00+00:00", "total_active_seconds": 3600,
         "total_idle_seconds": 600, "total_locked_seconds": 120}


def insert(employee, table, row, prefer=MERGE):
    return request("POST", f"/rest/v1/{table}", row, token=employee.token, prefer=prefer)


def patch(employee, table, row_id, changes, token=None, apikey=None):
    extra = {"apikey": apikey} if apikey else {}
    return request("PATCH", f"/rest/v1/{table}?id=eq.{row_id}", changes,
                   token=token or employee.token, **extra)


def stored(table, row_id):
    admin = service_role_key()
    return request("GET", f"/rest/v1/{table}?id=eq.{row_id}", token=admin, apikey=admin).json()


class TamperingTest(unittest.TestCase):
    """Each attempt answers an error and leaves the row as it was."""

    @classmethod
    def setUpClass(cls):
        cls.employee = new_employee()
        cls.open_session = new_session(cls.employee, hostname="POSTE-T1")
        cls.closed_session = new_session(cls.employee, hostname="POSTE-T2")
        cls.other_session = new_session(cls.employee, hostname="POSTE-T3")
        assert patch(cls.employee, "work_sessions", cls.closed_session, CLOSE).status == 204
        cls.event = event_row(cls.open_session)
        cls.heartbeat = heartbeat_row(cls.open_session)
        assert insert(cls.employee, "activity_events", cls.event).status == 201
        assert insert(cls.employee, "activity_heartbeats", cls.heartbeat).status == 201

    def assert_refused(self, reply, table, row_id, before, label):
        self.assertEqual((reply.status, reply.json()["code"]), (400, "P0001"), label)
        self.assertEqual(stored(table, row_id), before, label)

    def test_patches_are_refused(self):
        cases = [
            ("activity_events", self.event["id"], {"duration_seconds": 99999}),
            ("activity_events", self.event["id"], {"ended_at": "2026-12-15T18:00:00+00:00"}),
            ("activity_events", self.event["id"], {"work_session_id": self.other_session}),
            ("activity_events", self.event["id"], {"window_title": None}),
            ("activity_heartbeats", self.heartbeat["id"], {"keyboard_strokes_count": 5000}),
            ("work_sessions", self.open_session, {"started_at": "2026-12-15T06:00:00+00:00"}),
            ("work_sessions", self.open_session, {"computer_hostname": "POSTE-X"}),
            ("work_sessions", self.open_session, {"total_active_seconds": 99999}),
            ("work_sessions", self.open_session, {"ended_at": None, "total_idle_seconds": 1}),
            ("work_sessions", self.closed_session, {"total_active_seconds": 99999}),
            ("work_sessions", self.closed_session, {"ended_at": "2026-12-15T20:00:00+00:00"}),
            ("work_sessions", self.closed_session, {"ended_at": None}),
            ("work_sessions", self.closed_session, {**CLOSE, "total_idle_seconds": 0}),
            ("work_sessions", self.closed_session, {"started_at": "2026-12-15T07:00:00+00:00"}),
        ]
        for table, row_id, changes in cases:
            before = stored(table, row_id)
            self.assert_refused(patch(self.employee, table, row_id, changes), table, row_id,
                                before, (table, changes))

    def test_upserts_that_change_a_row_are_refused(self):
        cases = [
            ("activity_events", {**self.event, "duration_seconds": 99999}),
            ("activity_heartbeats", {**self.heartbeat, "mouse_movements_count": 0}),
            ("work_sessions", {"id": self.closed_session, "user_id": self.employee.id,
                               "computer_hostname": "POSTE-T2", "ip_address": "10.0.0.7",
                               "started_at": "2026-12-15T08:00:00+00:00", "ended_at": None}),
        ]
        for table, row in cases:
            before = stored(table, row["id"])
            self.assert_refused(insert(self.employee, table, row), table, row["id"], before,
                                table)

    def test_service_role_is_not_restricted(self):
        session_id = new_session(self.employee, hostname="POSTE-ADMIN")
        event = event_row(session_id)
        self.assertEqual(insert(self.employee, "activity_events", event).status, 201)
        admin = service_role_key()
        reply = patch(self.employee, "activity_events", event["id"], {"duration_seconds": 7},
                      token=admin, apikey=admin)
        self.assertEqual(reply.status, 204)
        self.assertEqual(patch(self.employee, "work_sessions", session_id, CLOSE).status, 204)
        reply = patch(self.employee, "work_sessions", session_id, {"total_idle_seconds": 0},
                      token=admin, apikey=admin)
        self.assertEqual(reply.status, 204)
        self.assertEqual(sql("select e.duration_seconds, s.total_idle_seconds from activity_events"
                             " e join work_sessions s on s.id = e.work_session_id"
                             " where e.id = :'a0'", event["id"]), [["7", "0"]])


class AgentFlowTest(unittest.TestCase):
    def test_replays_and_the_close_through_the_outbox(self):
        employee = new_employee()
        session = session_row(employee, "POSTE-F1")
        event = event_row(session["id"], window_title=None)
        beat = heartbeat_row(session["id"])
        for table, row in (("work_sessions", session), ("activity_events", event),
                           ("activity_heartbeats", beat)):
            for _ in range(2):  # delivered, then replayed after a lost answer
                reply = insert(employee, table, row)
                self.assertEqual((reply.status, reply.text), (201, ""), table)
        for _ in range(2):  # the close, then its replay
            reply = patch(employee, "work_sessions", session["id"], CLOSE)
            self.assertEqual((reply.status, reply.text), (204, ""))
        # A replay of the creating insert after the close changes nothing and is accepted.
        self.assertEqual(insert(employee, "work_sessions", session).status, 201)
        # Events and heartbeats delivered after the close still land.
        self.assertEqual(insert(employee, "activity_events", event_row(session["id"])).status, 201)
        self.assertEqual(sql("select ended_at, total_active_seconds, total_idle_seconds,"
                             " total_locked_seconds from work_sessions where id = :'a0'",
                             session["id"]), [["2026-12-15 12:00:00+00", "3600", "600", "120"]])

    def test_close_merged_into_a_pending_insert(self):
        employee = new_employee()
        session = session_row(employee, "POSTE-F2", **CLOSE)
        for _ in range(2):
            self.assertEqual(insert(employee, "work_sessions", session).status, 201)
        self.assertEqual(sql("select ended_at is not null, total_active_seconds from"
                             " work_sessions where id = :'a0'", session["id"]), [["t", "3600"]])

    def test_orphan_watchdog_closes_directly(self):
        employee = new_employee()
        orphan = new_session(employee, hostname="POSTE-F3")
        self.assertEqual(insert(employee, "activity_events", event_row(orphan)).status, 201)
        open_rows = request("GET", f"/rest/v1/work_sessions?user_id=eq.{employee.id}"
                            "&computer_hostname=eq.POSTE-F3&ended_at=is.null"
                            "&select=id,started_at&order=started_at.asc", token=employee.token)
        self.assertEqual([r["id"] for r in open_rows.json()], [orphan])
        totals = request("POST", "/rest/v1/rpc/compute_session_aggregates",
                         {"p_session_id": orphan}, token=employee.token).json()[0]
        reply = patch(employee, "work_sessions", orphan, {
            "ended_at": "2026-12-15T08:05:00+00:00",
            "total_active_seconds": totals["active_seconds"],
            "total_idle_seconds": totals["idle_seconds"],
            "total_locked_seconds": totals["locked_seconds"]})
        self.assertEqual(reply.status, 204)
        self.assertEqual(sql("select ended_at, total_active_seconds from work_sessions"
                             " where id = :'a0'", orphan), [["2026-12-15 08:05:00+00", "300"]])
        # A later close of the same session (a queued one from the previous run) is refused and
        # the watchdog's close stays.
        self.assertEqual(patch(employee, "work_sessions", orphan, CLOSE).status, 400)
        self.assertEqual(sql("select total_active_seconds from work_sessions where id = :'a0'",
                             orphan), [["300"]])

    def test_adoption_after_a_409(self):
        employee = new_employee()
        backend_session = new_session(employee, hostname="POSTE-F4")
        local = session_row(employee, "POSTE-F4")
        reply = insert(employee, "work_sessions", local)
        self.assertEqual((reply.status, reply.json()["code"]), (409, "23505"))
        found = request("GET", f"/rest/v1/work_sessions?user_id=eq.{employee.id}"
                        "&computer_hostname=eq.POSTE-F4&ended_at=is.null"
                        "&select=id,started_at,computer_hostname&order=started_at.desc&limit=1",
                        token=employee.token).json()
        self.assertEqual(found[0]["id"], backend_session)
        # The queued rows, rewritten to the adopted session, land; so does its close.
        self.assertEqual(insert(employee, "activity_events", event_row(backend_session)).status,
                         201)
        self.assertEqual(insert(employee, "activity_heartbeats",
                                heartbeat_row(backend_session)).status, 201)
        self.assertEqual(patch(employee, "work_sessions", backend_session, CLOSE).status, 204)
        self.assertEqual(sql("select count(*) from work_sessions where user_id = :'a0'",
                             employee.id), [["1"]])


if __name__ == "__main__":
    unittest.main()
