""""call" events (presence without input while a microphone is in use): written by their owner
only, written once like every activity event, counted in no total, and older rows and older
agents' event types unaffected by the migration that adds them."""

import glob
import os
import subprocess
import unittest
import uuid

from stack import new_employee, new_session, request, sql
from test_migrations import apply, database_url

MERGE = "resolution=merge-duplicates"


def event(session_id, event_type, started_at, ended_at, duration, **extra):
    return {"id": str(uuid.uuid4()), "work_session_id": session_id, "event_type": event_type,
            "started_at": started_at, "ended_at": ended_at, "duration_seconds": duration,
            **extra}


def call(session_id):
    return event(session_id, "call", "2026-12-15T09:00:00+00:00", "2026-12-15T10:02:00+00:00",
                 3720)


def post(employee, row):
    return request("POST", "/rest/v1/activity_events", row, token=employee.token, prefer=MERGE)


class CallEventTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.owner = new_employee()
        cls.other = new_employee()
        cls.session = new_session(cls.owner, hostname="POSTE-APPEL")

    def test_the_owner_records_a_call_once(self):
        row = call(self.session)
        self.assertEqual(post(self.owner, row).status, 201)
        # The outbox replays an insert it is not sure was delivered.
        self.assertEqual(post(self.owner, row).status, 201)
        reply = request("PATCH", f"/rest/v1/activity_events?id=eq.{row['id']}",
                        {"duration_seconds": 60}, token=self.owner.token)
        self.assertEqual((reply.status, reply.json()["code"]), (400, "P0001"))
        self.assertEqual(sql("select event_type, duration_seconds, app_name is null"
                             " from activity_events where id = :'a0'", row["id"]),
                         [["call", "3720", "t"]])

    def test_another_employees_session_is_refused(self):
        row = call(self.session)
        reply = post(self.other, row)
        self.assertEqual((reply.status, reply.json()["code"]), (403, "42501"))
        self.assertEqual(sql("select count(*) from activity_events where id = :'a0'", row["id"]),
                         [["0"]])
        reply = request("GET", f"/rest/v1/activity_events?work_session_id=eq.{self.session}",
                        token=self.other.token)
        self.assertEqual((reply.status, reply.json()), (200, []))

    def test_older_types_still_land_and_unknown_ones_do_not(self):
        session = new_session(self.owner, hostname="POSTE-TYPES")
        for event_type in ("idle", "locked", "app_focus"):
            row = event(session, event_type, "2026-12-15T08:00:00+00:00",
                        "2026-12-15T08:05:00+00:00", 300, app_name="excel.exe")
            self.assertEqual(post(self.owner, row).status, 201, event_type)
        reply = post(self.owner, event(session, "meeting", "2026-12-15T08:00:00+00:00",
                                       "2026-12-15T08:05:00+00:00", 300))
        self.assertEqual((reply.status, reply.json()["code"]), (400, "23514"))

    def test_a_call_adds_to_no_total(self):
        # Its time is already active time (the application in the foreground meanwhile).
        session = new_session(self.owner, hostname="POSTE-TOTAUX")
        post(self.owner, event(session, "app_focus", "2026-12-15T09:00:00+00:00",
                               "2026-12-15T10:02:00+00:00", 3720, app_name="teams.exe"))
        post(self.owner, call(session))
        totals = request("POST", "/rest/v1/rpc/compute_session_aggregates",
                         {"p_session_id": session}, token=self.owner.token).json()[0]
        self.assertEqual((totals["active_seconds"], totals["idle_seconds"],
                          totals["locked_seconds"]), (3720, 0, 0))


class UpgradeTest(unittest.TestCase):
    def test_rows_recorded_before_the_migration_are_kept(self):
        home = os.environ["DEVSTACK_HOME"]
        migrations = sorted(glob.glob(os.path.join(home, "..", "migrations", "*.sql")))
        adding = [m for m in migrations if m.endswith("_call_events.sql")]
        self.assertEqual(len(adding), 1)
        before = migrations[:migrations.index(adding[0])]
        name = "call_upgrade_" + uuid.uuid4().hex[:8]
        sql(f"create database {name} template template0")
        try:
            url = database_url(name)
            for path in [os.path.join(home, "sql", "bootstrap.sql")] + before:
                apply(url, path)

            def psql(statement):
                return subprocess.run(["psql", url, "-X", "-At", "-v", "ON_ERROR_STOP=1",
                                       "-c", statement],
                                      check=True, capture_output=True, text=True).stdout.strip()

            user, session = str(uuid.uuid4()), str(uuid.uuid4())
            psql(f"""insert into auth.users (id, email) values ('{user}', 'old@corvane.test');
                     insert into public.users (id, email, full_name)
                       values ('{user}', 'old@corvane.test', 'Ancien');
                     insert into public.work_sessions (id, user_id, computer_hostname, started_at)
                       values ('{session}', '{user}', 'POSTE-ANCIEN', now() - interval '2 months');
                     insert into public.activity_events (id, work_session_id, event_type,
                         started_at, ended_at, duration_seconds)
                       select gen_random_uuid(), '{session}', t, now() - interval '2 months',
                              now() - interval '2 months' + interval '5 minutes', 300
                       from unnest(array['idle', 'locked', 'app_focus']) t;""")
            apply(url, adding[0])
            self.assertEqual(psql("select string_agg(event_type, ',' order by event_type)"
                                  " from public.activity_events"), "app_focus,idle,locked")
            psql(f"""insert into public.activity_events (id, work_session_id, event_type,
                         started_at, ended_at, duration_seconds)
                     values (gen_random_uuid(), '{session}', 'call',
                             now() - interval '2 months', now() - interval '2 months'
                             + interval '2 minutes', 120),
                            (gen_random_uuid(), '{session}', 'call', now(),
                             now() + interval '2 minutes', 120)""")
            self.assertEqual(psql("select count(*) from public.activity_events"
                                  " where event_type = 'call'"), "2")
        finally:
            sql(f"drop database {name} with (force)")
