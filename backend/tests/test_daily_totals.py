"""Daily totals: the maintenance run sums the detail older than its period into the daily tables,
by local day in the company's time zone, before removing it; nothing else goes. The detail
period's bounds, and who reads or writes the totals and the privacy choices."""

import subprocess
import unittest
import uuid

from scratch_database import ScratchDatabase
from stack import new_employee, request, sql

TOTALS = "20260101000020_daily_totals.sql"
# America/Toronto leaves summer time on 2026-11-01 at 02:00 EDT (06:00Z): that day has 25 hours.
# With the default 31 days, a run at NOW keeps the days from 2026-11-14 (local) and removes the
# detail before 2026-11-14 00:00 EST (05:00Z).
NOW = "2026-12-15 12:00:00+00"

# (label, event type, application, title, start, end, seconds)
EVENTS = [
    ("across midnight EDT", "app_focus", "excel.exe", "Budget 2027",
     "2026-11-01 03:50:00+00", "2026-11-01 04:10:00+00", 1200),
    ("across the hour that repeats", "app_focus", "outlook.exe", "Boîte de réception",
     "2026-11-01 05:30:00+00", "2026-11-01 06:30:00+00", 3600),
    ("idle", "idle", None, None, "2026-11-01 06:30:00+00", "2026-11-01 06:40:00+00", 600),
    ("call", "call", None, None, "2026-11-01 07:00:00+00", "2026-11-01 07:05:00+00", 300),
    ("locked across midnight EST", "locked", None, None,
     "2026-11-02 04:50:00+00", "2026-11-02 05:10:00+00", 1200),
    ("the day before the limit", "app_focus", "excel.exe", "Budget 2027",
     "2026-11-13 20:00:00+00", "2026-11-13 20:10:00+00", 600),
    ("across the limit's midnight", "app_focus", "teams.exe", "Réunion",
     "2026-11-14 04:50:00+00", "2026-11-14 05:10:00+00", 1200),
    ("a recent day", "app_focus", "excel.exe", "Budget 2027",
     "2026-12-10 15:00:00+00", "2026-12-10 15:01:00+00", 60),
    # A clock that jumped: a span of nine days for five minutes; the days get five minutes in all.
    ("nine days' span, five minutes long", "app_focus", "notepad.exe", "Notes",
     "2026-06-01 14:00:00+00", "2026-06-10 14:00:00+00", 300),
]
# (label, time, keystrokes, mouse movements)
HEARTBEATS = [
    ("23:59 EDT, Oct 31", "2026-11-01 03:59:00+00", 10, 1),
    ("00:30 EDT, Nov 1", "2026-11-01 04:30:00+00", 20, 2),
    ("01:45 EDT", "2026-11-01 05:45:00+00", 40, 4),
    ("01:45 EST, the repeated hour", "2026-11-01 06:45:00+00", 80, 8),
    ("23:59 EST, Nov 1 (Nov 2 in UTC)", "2026-11-02 04:59:00+00", 160, 16),
    ("a second before the limit", "2026-11-14 04:59:59+00", 320, 32),
    ("exactly at the limit", "2026-11-14 05:00:00+00", 640, 64),
    ("a recent day", "2026-12-10 15:01:00+00", 1280, 128),
]
KEPT = {"across the limit's midnight", "exactly at the limit", "a recent day"}

# The sums of the removed rows, by local day: (active, idle, locked, call, keys, mouse, first, last)
EXPECTED_DAYS = {
    "2026-06-01": ("300", "0", "0", "0", "0", "0",
                   "2026-06-01 14:00:00+00", "2026-06-02 04:00:00+00"),
    "2026-10-31": ("600", "0", "0", "0", "10", "1",
                   "2026-11-01 03:50:00+00", "2026-11-01 04:00:00+00"),
    "2026-11-01": ("4200", "600", "600", "300", "300", "30",
                   "2026-11-01 04:00:00+00", "2026-11-02 04:59:00+00"),
    "2026-11-02": ("0", "0", "600", "0", "0", "0", None, None),
    "2026-11-13": ("600", "0", "0", "0", "320", "32",
                   "2026-11-13 20:00:00+00", "2026-11-14 04:59:59+00"),
}
EXPECTED_APPLICATIONS = {
    ("2026-06-01", "notepad.exe"): "300",
    ("2026-10-31", "excel.exe"): "600",
    ("2026-11-01", "excel.exe"): "600",
    ("2026-11-01", "outlook.exe"): "3600",
    ("2026-11-13", "excel.exe"): "600",
}


def daily_activity(db, user):
    return {row[0]: tuple(value or None for value in row[1:]) for row in db.sql(
        "select day, active_seconds, idle_seconds, locked_seconds, call_seconds, keystrokes,"
        " mouse_movements, first_activity_at, last_activity_at from public.daily_activity"
        f" where user_id = '{user}' order by day")}


def daily_applications(db, user):
    return {(row[0], row[1]): row[2] for row in db.sql(
        "select day, app_name, seconds from public.daily_applications"
        f" where user_id = '{user}'")}


class DetailSummedThenRemovedTest(unittest.TestCase):
    """A project with a month and a half of detail takes the migration (its tables created
    empty), then the maintenance runs on a manual clock."""

    @classmethod
    def setUpClass(cls):
        cls.db = db = ScratchDatabase(migrations_before=TOTALS)
        cls.user = db.sql("select devstack.create_user('t@corvane.test', 'pw', 'T', 'employee')")[0][0]
        cls.other = db.sql("select devstack.create_user('o@corvane.test', 'pw', 'O', 'employee')")[0][0]
        cls.session, cls.other_session = str(uuid.uuid4()), str(uuid.uuid4())
        batch = [
            "insert into public.work_sessions (id, user_id, computer_hostname, started_at, ended_at)"
            f" values ('{cls.session}', '{cls.user}', 'POSTE-T', '2026-10-31 20:00+00',"
            " '2026-12-10 16:00+00'),"
            f" ('{cls.other_session}', '{cls.other}', 'POSTE-O', '2026-11-01 12:00+00', null)",
            "insert into public.activity_heartbeats (id, work_session_id, recorded_at,"
            " keyboard_strokes_count, mouse_movements_count) values"
            f" (gen_random_uuid(), '{cls.other_session}', '2026-11-01 13:00+00', 5, 5)",
        ]
        cls.event_ids, cls.heartbeat_ids = {}, {}
        for label, kind, app, title, start, end, seconds in EVENTS:
            cls.event_ids[label] = str(uuid.uuid4())
            app_sql = f"'{app}'" if app else "null"
            title_sql = f"'{title}'" if title else "null"
            batch.append("insert into public.activity_events (id, work_session_id, event_type,"
                         " app_name, window_title, started_at, ended_at, duration_seconds) values"
                         f" ('{cls.event_ids[label]}', '{cls.session}', '{kind}', {app_sql},"
                         f" {title_sql}, '{start}', '{end}', {seconds})")
        for label, time, keys, mouse in HEARTBEATS:
            cls.heartbeat_ids[label] = str(uuid.uuid4())
            batch.append("insert into public.activity_heartbeats (id, work_session_id, recorded_at,"
                         " keyboard_strokes_count, mouse_movements_count) values"
                         f" ('{cls.heartbeat_ids[label]}', '{cls.session}', '{time}', {keys},"
                         f" {mouse})")
        db.sql(";".join(batch))
        cls.consent = db.sql(
            "with p as (insert into public.monitoring_policies (document_type, title)"
            " values ('consent_form', 'Formulaire') returning id),"
            " v as (insert into public.monitoring_policy_versions (policy_id, version_number,"
            " content_markdown) select id, '1.0', 'texte' from p returning id)"
            f" insert into public.monitoring_consents (user_id, policy_version_id,"
            f" signature_image_url, signed_at) select '{cls.user}', id,"
            " 'data:image/png;base64,AA', '2026-10-30+00' from v returning id")[0][0]
        db.migrate(TOTALS)
        cls.right_after_migration = (db.sql("select count(*) from public.daily_activity"),
                                     db.sql("select count(*) from public.activity_heartbeats"))
        cls.report = db.sql(f"select action, target, coalesce(row_count, 0)"
                            f" from private.run_data_maintenance('{NOW}')")
        cls.days, cls.applications = daily_activity(db, cls.user), daily_applications(db, cls.user)
        cls.stored = cls.stored_ids()
        # A heartbeat of a summed day delivered late, then two runs at the same time.
        cls.late = str(uuid.uuid4())
        db.sql("insert into public.activity_heartbeats (id, work_session_id, recorded_at,"
               " keyboard_strokes_count, mouse_movements_count) values"
               f" ('{cls.late}', '{cls.session}', '2026-10-31 20:30+00', 1000, 100)")
        db.sql(f"select private.run_data_maintenance('{NOW}')")
        cls.days_after_late = daily_activity(db, cls.user)
        cls.late_kept = cls.late in cls.stored_ids()
        db.sql(f"select private.run_data_maintenance('{NOW}')")
        cls.days_after_rerun = daily_activity(db, cls.user)
        # A day later: the event across the limit's midnight leaves with its last day.
        db.sql("select private.run_data_maintenance('2026-12-16 12:00+00')")
        cls.days_a_day_later = daily_activity(db, cls.user)
        cls.applications_a_day_later = daily_applications(db, cls.user)

    @classmethod
    def tearDownClass(cls):
        cls.db.drop()

    @classmethod
    def stored_ids(cls):
        return {row[0] for row in cls.db.sql(
            "select id from public.activity_events union all select id from public.activity_heartbeats"
            " union all select id from public.work_sessions"
            " union all select id from public.monitoring_consents")}

    def test_the_migration_sums_nothing_and_removes_nothing(self):
        self.assertEqual(self.right_after_migration, ([["0"]], [[str(len(HEARTBEATS) + 1)]]))

    def test_totals_of_the_removed_days_by_local_day(self):
        self.assertEqual(self.days, EXPECTED_DAYS)
        self.assertEqual(self.applications, EXPECTED_APPLICATIONS)
        self.assertEqual(self.db.sql("select computer_hostname, day, keystrokes"
                                     " from public.daily_activity"
                                     f" where user_id = '{self.other}'"),
                         [["POSTE-O", "2026-11-01", "5"]])
        self.assertIn(["summed", "daily_activity", "6"], self.report)

    def test_removed_detail_and_what_stays(self):
        for label, *_ in EVENTS:
            self.assertEqual(self.event_ids[label] in self.stored, label in KEPT, "event: " + label)
        for label, *_ in HEARTBEATS:
            self.assertEqual(self.heartbeat_ids[label] in self.stored, label in KEPT,
                             "heartbeat: " + label)
        self.assertLessEqual({self.session, self.other_session, self.consent}, self.stored)

    def test_rows_delivered_late_are_added_at_the_next_run(self):
        self.assertEqual(self.days_after_late["2026-10-31"][4:6], ("1010", "101"))
        self.assertFalse(self.late_kept)
        self.assertEqual(self.days_after_rerun, self.days_after_late)

    def test_a_day_is_its_totals_plus_the_detail_that_remains(self):
        # The event across the limit's midnight stayed whole until its last day left; then its
        # part before midnight joined the day before's totals.
        days = self.days_a_day_later
        self.assertEqual(days["2026-11-13"][0], "1200")
        self.assertEqual(days["2026-11-14"][0], "600")
        self.assertEqual(days["2026-11-14"][4], "640")
        self.assertEqual(days["2026-11-01"], EXPECTED_DAYS["2026-11-01"])
        self.assertEqual(self.applications_a_day_later[("2026-11-13", "teams.exe")], "600")


class DetailPeriodAndGuardsTest(unittest.TestCase):
    """The detail period's bounds, and a run whose totals disagree with the detail."""

    @classmethod
    def setUpClass(cls):
        cls.db = ScratchDatabase()

    @classmethod
    def tearDownClass(cls):
        cls.db.drop()

    def periods(self):
        return dict(self.db.sql("select table_name, retention from public.retention_settings"))

    def refusal(self, statement):
        """The SQLSTATE of a refused statement."""
        run = subprocess.run(["psql", self.db.url, "-X", "-At", "-v", "ON_ERROR_STOP=1",
                              "-v", "VERBOSITY=verbose", "-c", statement],
                             capture_output=True, text=True)
        self.assertNotEqual(run.returncode, 0, statement)
        return run.stderr.split("ERROR:")[1].split(":")[0].strip()

    def test_default_and_bounds(self):
        self.assertEqual(self.periods()["detail"], "31 days")
        before = self.periods()
        for table, period in [("detail", "6 days 23:59:59"),  # below a week
                              ("detail", "6 mons 1 day"),  # longer than the activity's 6 months
                              ("activity_events", "30 days")]:  # below the detail's 31 days
            with self.subTest(table=table, period=period):
                self.assertEqual(self.refusal(f"update public.retention_settings set retention ="
                                              f" '{period}' where table_name = '{table}'"), "23514")
                self.assertEqual(self.periods(), before)
        for period in ("7 days", "6 mons", "31 days"):
            self.db.sql(f"update public.retention_settings set retention = '{period}'"
                        " where table_name = 'detail'")
            self.assertEqual(self.periods()["detail"], period)
        # Shortened together in one statement, and lengthened back the same way.
        self.db.sql("update public.retention_settings set retention = '14 days'"
                    " where table_name in ('detail', 'activity_events')")
        self.db.sql("update public.retention_settings set retention = case table_name"
                    " when 'detail' then interval '31 days' else interval '6 months' end"
                    " where table_name in ('detail', 'activity_events')")
        self.assertEqual(self.periods(), before)

    def test_totals_that_disagree_roll_the_run_back(self):
        db = self.db
        user = db.sql("select devstack.create_user('f@corvane.test', 'pw', 'F', 'employee')")[0][0]
        session = str(uuid.uuid4())
        db.sql("insert into public.work_sessions (id, user_id, computer_hostname, started_at)"
               f" values ('{session}', '{user}', 'POSTE-F', '2026-10-01 12:00+00');"
               "insert into public.activity_heartbeats (id, work_session_id, recorded_at,"
               f" keyboard_strokes_count) values (gen_random_uuid(), '{session}',"
               " '2026-10-01 13:00+00', 7);"
               # A fault between the sums and the table: a total written one short.
               "create function public.lose_a_keystroke() returns trigger language plpgsql"
               " as $$ begin new.keystrokes := new.keystrokes - 1; return new; end $$;"
               "create trigger lose_a_keystroke before insert on public.daily_activity"
               " for each row execute function public.lose_a_keystroke()")
        with self.assertRaises(subprocess.CalledProcessError) as failed:
            db.sql(f"select private.run_data_maintenance('{NOW}')")
        self.assertIn("daily totals do not hold the detail", failed.exception.stderr)
        self.assertEqual(db.sql("select count(*) from public.activity_heartbeats"), [["1"]])
        self.assertEqual(db.sql("select count(*) from public.daily_activity"), [["0"]])
        db.sql("drop trigger lose_a_keystroke on public.daily_activity")
        db.sql(f"select private.run_data_maintenance('{NOW}')")
        self.assertEqual(db.sql("select day, keystrokes from public.daily_activity"),
                         [["2026-10-01", "7"]])

    def test_a_project_keeping_its_activity_less_starts_with_that_period(self):
        db = ScratchDatabase(migrations_before=TOTALS)
        try:
            db.sql("update public.retention_settings set retention = '3 days'"
                   " where table_name = 'activity_heartbeats'")
            db.migrate(TOTALS)
            self.assertEqual(db.sql("select retention from public.retention_settings"
                                    " where table_name = 'detail'"), [["3 days"]])
        finally:
            db.drop()


class TotalsOverTheApiTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.alice, cls.bob = new_employee(), new_employee()
        cls.admin = new_employee(role="admin")
        for employee in (cls.alice, cls.bob):
            sql("insert into public.daily_activity (user_id, computer_hostname, day, active_seconds)"
                " values (:'a0', 'POSTE', '2026-11-01', 3600);"
                "insert into public.daily_applications (user_id, computer_hostname, day, app_name,"
                " seconds) values (:'a0', 'POSTE', '2026-11-01', 'excel.exe', 3600)", employee.id)

    def read(self, table, employee):
        reply = request("GET", f"/rest/v1/{table}?select=user_id", token=employee.token)
        self.assertEqual(reply.status, 200, reply.text)
        return sorted({row["user_id"] for row in reply.json()} & {self.alice.id, self.bob.id})

    def test_employees_read_their_own_totals_and_administrators_all(self):
        for table in ("daily_activity", "daily_applications"):
            with self.subTest(table=table):
                self.assertEqual(self.read(table, self.alice), [self.alice.id])
                self.assertEqual(self.read(table, self.admin), sorted([self.alice.id, self.bob.id]))
                self.assertEqual(request("GET", f"/rest/v1/{table}").status, 401)

    def test_no_token_writes_a_total(self):
        own = f"/rest/v1/daily_activity?user_id=eq.{self.alice.id}"
        for employee in (self.alice, self.admin):
            with self.subTest(role="admin" if employee is self.admin else "employee"):
                reply = request("PATCH", own, {"active_seconds": 1}, token=employee.token)
                self.assertEqual(reply.status, 403, reply.text)
                reply = request("POST", "/rest/v1/daily_activity", {
                    "user_id": employee.id, "computer_hostname": "POSTE", "day": "2026-11-02",
                    "active_seconds": 99999}, token=employee.token,
                    prefer="resolution=merge-duplicates")
                self.assertEqual(reply.status, 403, reply.text)
                reply = request("POST", "/rest/v1/daily_applications", {
                    "user_id": employee.id, "computer_hostname": "POSTE", "day": "2026-11-01",
                    "app_name": "excel.exe", "seconds": 1}, token=employee.token,
                    prefer="resolution=merge-duplicates")
                self.assertEqual(reply.status, 403, reply.text)
        self.assertEqual(sql("select day, active_seconds from public.daily_activity"
                             " where user_id = :'a0'", self.alice.id), [["2026-11-01", "3600"]])
        self.assertEqual(sql("select seconds from public.daily_applications where user_id = :'a0'",
                             self.alice.id), [["3600"]])

    def test_privacy_choices_read_by_all_changed_by_administrators(self):
        path = "/rest/v1/privacy_settings"
        self.assertEqual(request("GET", path + "?select=time_zone,record_window_titles",
                                 token=self.alice.token).json(),
                         [{"time_zone": "America/Toronto", "record_window_titles": True}])
        request("PATCH", path, {"record_window_titles": False}, token=self.alice.token)
        self.assertEqual(sql("select record_window_titles from public.privacy_settings"), [["t"]])
        reply = request("PATCH", path, {"time_zone": "Mars/Olympus_Mons"}, token=self.admin.token)
        self.assertEqual((reply.status, reply.json()["code"]), (400, "23514"))
        reply = request("PATCH", path, {"time_zone": "America/Montreal"}, token=self.admin.token)
        self.assertEqual(reply.status, 204, reply.text)
        try:
            self.assertEqual(sql("select time_zone from public.privacy_settings"),
                             [["America/Montreal"]])
        finally:
            sql("update public.privacy_settings set time_zone = 'America/Toronto'")
        self.assertEqual(request("POST", path, {"singleton": False}, token=self.admin.token).status,
                         403)
        reply = request("POST", "/rest/v1/rpc/detail_retention_days", {}, token=self.alice.token)
        self.assertEqual((reply.status, reply.json()), (200, 31))

    def test_an_administrator_cannot_store_a_detail_period_out_of_bounds(self):
        one = "/rest/v1/retention_settings?table_name=eq.detail"
        for period in ("6 days", "7 mons"):
            with self.subTest(period=period):
                reply = request("PATCH", one, {"retention": period}, token=self.admin.token)
                self.assertEqual((reply.status, reply.json()["code"]), (400, "23514"))
        self.assertEqual(request("GET", one + "&select=retention", token=self.admin.token).json(),
                         [{"retention": "31 days"}])


if __name__ == "__main__":
    unittest.main()
