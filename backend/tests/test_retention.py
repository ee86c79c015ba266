"""Retention: the maintenance run, on a manual clock in a database of its own, removes exactly what
is past each limit, never a consent, never a session with activity still kept nor one still open;
it creates the coming months' partitions and drops those that hold only expired rows. Admin-only
settings, never below their bounds."""

import subprocess
import unittest
import uuid

from scratch_database import ScratchDatabase
from stack import new_employee, request

NOW = "2027-07-15 12:00:00+00"  # activity limit (6 months): 2027-01-15 12:00; sessions (12): 2026-07-15 12:00


def ids(*names):
    return {name: str(uuid.uuid4()) for name in names}


class RetentionRunTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.db = ScratchDatabase()
        db = cls.db
        cls.user = db.sql("select devstack.create_user('r@corvane.test', 'pw', 'R', 'employee')")[0][0]
        # Activity rows by age around the limit; each names whether it must remain.
        cls.activity = [
            # (label, time, kept)
            ("older month, whole partition dropped", "2026-10-01 09:00:00+00", False),
            ("one second past the limit", "2027-01-15 11:59:59+00", False),
            ("exactly at the limit", "2027-01-15 12:00:00+00", True),
            ("one second within the limit", "2027-01-15 12:00:01+00", True),
            ("this month", "2027-07-15 11:00:00+00", True),
            ("clock far behind", "1999-03-01 10:00:00+00", False),
            ("clock far ahead, default partition", "2031-03-01 10:00:00+00", True),
        ]
        cls.session = str(uuid.uuid4())
        batch = []
        batch.append(f"insert into public.work_sessions (id, user_id, computer_hostname, started_at)"
               f" values ('{cls.session}', '{cls.user}', 'POSTE-R', '2027-07-15 08:00+00')")
        cls.heartbeats, cls.events = {}, {}
        for label, time, _ in cls.activity:
            cls.heartbeats[label], cls.events[label] = str(uuid.uuid4()), str(uuid.uuid4())
            batch.append(f"insert into public.activity_heartbeats (id, work_session_id, recorded_at)"
                         f" values ('{cls.heartbeats[label]}', '{cls.session}', '{time}');"
                         f"insert into public.activity_events (id, work_session_id, event_type,"
                         f" app_name, started_at, ended_at, duration_seconds) values"
                         f" ('{cls.events[label]}', '{cls.session}', 'app_focus', 'excel.exe',"
                         f" '{time}', '{time}', 60)")
        # Sessions by age around their limit, with or without activity still kept.
        cls.sessions = {
            # label: (started_at, activity time or None, kept)
            "one second past the limit, nothing kept": ("2026-07-15 11:59:59+00", None, False),
            "exactly at the limit": ("2026-07-15 12:00:00+00", None, True),
            "past the limit, its heartbeat expired too": ("2026-03-02 08:00+00", "2026-03-02 08:01+00", False),
            "past the limit, an event still kept": ("2026-03-03 08:00+00", "2027-02-01 08:00+00", True),
            "open, far past the limit, its heartbeat expired": ("2025-01-05 08:00+00",
                                                                "2025-01-05 08:01+00", True),
        }
        cls.session_ids = {}
        for label, (started, activity_time, _) in cls.sessions.items():
            sid = cls.session_ids[label] = str(uuid.uuid4())
            batch.append(f"insert into public.work_sessions (id, user_id, computer_hostname,"
                         f" started_at, ended_at) values ('{sid}', '{cls.user}', 'POSTE-{sid[:8]}',"
                         f" '{started}', {'null' if 'open' in label else repr(started)})")
            if activity_time:
                table = "activity_events" if "event" in label else "activity_heartbeats"
                columns = ("event_type, started_at, ended_at, duration_seconds" if "event" in label
                           else "recorded_at")
                values = (f"'idle', '{activity_time}', '{activity_time}', 30" if "event" in label
                          else f"'{activity_time}'")
                batch.append(f"insert into public.{table} (id, work_session_id, {columns})"
                             f" values (gen_random_uuid(), '{sid}', {values})")
        db.sql(";".join(batch))
        # A consent signed and revoked long before every limit.
        cls.consent = db.sql(
            "with p as (insert into public.monitoring_policies (document_type, title)"
            " values ('consent_form', 'Formulaire') returning id),"
            " v as (insert into public.monitoring_policy_versions (policy_id, version_number,"
            " content_markdown) select id, '1.0', 'texte' from p returning id)"
            f" insert into public.monitoring_consents (user_id, policy_version_id,"
            f" signature_image_url, signed_at, revoked_at) select '{cls.user}', id,"
            " 'data:image/png;base64,AA', '2020-01-01+00', '2021-01-01+00' from v returning id")[0][0]
        # The detail kept as long as the activity, so that the activity's own limit is what acts.
        db.sql("update public.retention_settings set retention = '6 months'"
               " where table_name = 'detail'")
        cls.partitions_before = cls.partitions()
        cls.report = db.sql(f"select action, target, coalesce(row_count, 0)"
                            f" from private.run_data_maintenance('{NOW}')")
        cls.partitions_after = cls.partitions()
        cls.stored = {row[0] for row in db.sql(
            "select id from public.activity_heartbeats union all select id from public.activity_events"
            " union all select id from public.work_sessions"
            " union all select id from public.monitoring_consents")}

    @classmethod
    def tearDownClass(cls):
        cls.db.drop()

    @classmethod
    def partitions(cls, table="activity_heartbeats"):
        return {row[0] for row in cls.db.sql(
            "select c.relname from pg_inherits i join pg_class c on c.oid = i.inhrelid"
            f" where i.inhparent = 'public.{table}'::regclass")}

    def remaining(self, table, row_id):
        return row_id in self.stored

    def test_activity_around_the_limit(self):
        for label, _, kept in self.activity:
            self.assertEqual(self.remaining("activity_heartbeats", self.heartbeats[label]), kept,
                             "heartbeat: " + label)
            self.assertEqual(self.remaining("activity_events", self.events[label]), kept,
                             "event: " + label)

    def test_sessions_around_the_limit_and_their_kept_activity(self):
        self.assertTrue(self.remaining("work_sessions", self.session))
        for label, (_, _, kept) in self.sessions.items():
            self.assertEqual(self.remaining("work_sessions", self.session_ids[label]), kept, label)

    def test_consents_are_never_removed(self):
        self.assertTrue(self.remaining("monitoring_consents", self.consent))

    def test_partitions_dropped_behind_and_created_ahead(self):
        # The converted table's first partition ends in January 2027: wholly past the limit.
        dropped = self.partitions_before - self.partitions_after
        self.assertEqual(dropped, {"activity_heartbeats_before_y2027m01"})
        self.assertIn(["dropped", "activity_heartbeats_before_y2027m01", "0"], self.report)
        for month in ("07", "08", "09", "10"):
            self.assertIn(f"activity_heartbeats_y2027m{month}", self.partitions_after)
            self.assertIn(f"activity_events_y2027m{month}", self.partitions("activity_events"))
        # January 2027 straddles the limit: its expired rows were deleted, not the partition.
        self.assertIn("activity_heartbeats_y2027m01", self.partitions_after)
        # (summed into the daily totals first: the detail step removes them)
        self.assertIn(["deleted", "activity_heartbeats detail", "5"], self.report)
        # A second run at the same time finds nothing more to do.
        self.assertEqual(self.db.sql(f"select * from private.run_data_maintenance('{NOW}')"), [])

    def test_a_new_month_takes_its_rows_from_the_default_partition(self):
        row = str(uuid.uuid4())
        self.db.sql(f"insert into public.activity_heartbeats (id, work_session_id, recorded_at)"
                    f" values ('{row}', '{self.session}', '2029-05-10 10:00+00')")
        where = f"from public.activity_heartbeats where id = '{row}'"
        self.assertEqual(self.db.sql(f"select tableoid::regclass {where}"),
                         [["private.activity_heartbeats_default"]])
        self.db.sql("select private.create_activity_partition('activity_heartbeats', '2029-05-01')")
        self.assertEqual(self.db.sql(f"select tableoid::regclass {where}"),
                         [["private.activity_heartbeats_y2029m05"]])


BOUNDS = "20260101000009_retention_bounds.sql"


def periods(db):
    return dict(db.sql("select table_name, retention from public.retention_settings"))


class RetentionBoundsTest(unittest.TestCase):
    """A database that held periods below the bounds before the bounds came."""

    @classmethod
    def setUpClass(cls):
        cls.db = ScratchDatabase(migrations_before=BOUNDS)
        cls.db.sql("update public.retention_settings set retention = case table_name"
                   " when 'activity_events' then interval '6' else interval '3 months' end"
                   " where table_name in ('activity_events', 'work_sessions')")
        cls.db.migrate(BOUNDS)

    @classmethod
    def tearDownClass(cls):
        cls.db.drop()

    def set_period(self, table, period):
        self.db.sql(f"update public.retention_settings set retention = '{period}'"
                    f" where table_name = '{table}'")

    def test_periods_stored_below_the_bounds_are_raised_to_them(self):
        self.assertEqual(periods(self.db), {"activity_events": "1 day",
                                            "activity_heartbeats": "6 mons",
                                            "work_sessions": "6 mons"})

    def test_a_period_below_its_bound_is_refused(self):
        before = periods(self.db)
        at_least_a_day = "retention_settings_at_least_one_day"
        outlast = "work_sessions cannot be kept for less time than their activity"
        for table, period, error in [
                ("activity_events", "6", at_least_a_day),  # six seconds, not six months
                ("activity_heartbeats", "23:59:59", at_least_a_day),
                ("work_sessions", "5 mons", outlast),  # activity is kept 6 months
                ("activity_heartbeats", "7 mons", outlast)]:  # sessions are kept 6 months
            with self.subTest(table=table, period=period):
                with self.assertRaises(subprocess.CalledProcessError) as refused:
                    self.set_period(table, period)
                self.assertIn(error, refused.exception.stderr)
                self.assertEqual(periods(self.db), before)

    def test_sessions_and_activity_lengthened_together(self):
        self.set_period("activity_events", "1 day")
        self.db.sql("update public.retention_settings set retention = interval '2 years'"
                    " where table_name in ('work_sessions', 'activity_heartbeats')")
        self.db.sql("begin; set constraints retention_settings_sessions_outlast_activity deferred;"
                    " update public.retention_settings set retention = '3 years'"
                    " where table_name = 'activity_heartbeats';"
                    " update public.retention_settings set retention = '3 years'"
                    " where table_name = 'work_sessions'; commit")
        self.assertEqual(periods(self.db), {"activity_events": "1 day",
                                            "activity_heartbeats": "3 years",
                                            "work_sessions": "3 years"})
        self.db.sql("update public.retention_settings set retention = case table_name"
                    " when 'activity_events' then interval '1 day' else interval '6 months' end")


class RetentionSettingsTest(unittest.TestCase):
    def test_only_administrators_read_and_change_the_periods(self):
        employee, admin = new_employee(), new_employee(role="admin")
        path = "/rest/v1/retention_settings"
        self.assertEqual(request("GET", path, token=employee.token).json(), [])
        rows = request("GET", path + "?select=table_name,retention&order=table_name",
                       token=admin.token).json()
        self.assertEqual(rows, [
            {"table_name": "activity_events", "retention": "6 mons"},
            {"table_name": "activity_heartbeats", "retention": "6 mons"},
            {"table_name": "detail", "retention": "31 days"},
            {"table_name": "work_sessions", "retention": "1 year"},
        ])
        one = path + "?table_name=eq.activity_events"
        request("PATCH", one, {"retention": "1 mon"}, token=employee.token)
        self.assertEqual(request("GET", one + "&select=retention", token=admin.token).json(),
                         [{"retention": "6 mons"}])
        self.assertEqual(request("PATCH", one, {"retention": "-1 day"}, token=admin.token).status,
                         400)
        self.assertEqual(request("POST", path, {"table_name": "monitoring_consents",
                                                "retention": "1 day"}, token=admin.token).status,
                         403)
        self.assertEqual(request("PATCH", one, {"retention": "6 mons"}, token=admin.token).status,
                         204)

    def test_an_administrator_cannot_store_a_period_below_its_bound(self):
        admin = new_employee(role="admin")
        path = "/rest/v1/retention_settings"
        for table, period in [("activity_events", "6"), ("work_sessions", "1 mon")]:
            with self.subTest(table=table, period=period):
                one = f"{path}?table_name=eq.{table}"
                before = request("GET", one + "&select=retention", token=admin.token).json()
                reply = request("PATCH", one, {"retention": period}, token=admin.token)
                self.assertEqual(reply.status, 400, reply.text)
                self.assertEqual(reply.json()["code"], "23514")
                self.assertEqual(request("GET", one + "&select=retention", token=admin.token).json(),
                                 before)


if __name__ == "__main__":
    unittest.main()
