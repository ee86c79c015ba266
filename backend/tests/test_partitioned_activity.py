"""The partitioned activity tables: the conversion keeps every row of a project that already holds
some, and an id stays unique across times on the API as it was before."""

import subprocess
import threading
import time
import unittest
import uuid

from scratch_database import ScratchDatabase
from stack import DB_URL, new_employee, new_session, request, service_role_key, sql

MERGE = "resolution=merge-duplicates"
CONVERSION = "20260101000007_partitioned_activity.sql"

# Rows of a seeded project: 40 sessions over 14 months, each with heartbeats and events (one far in
# the future, a workstation clock off), and text at its bounds.
SEED = """
select devstack.create_user('seed@corvane.test', 'pw', 'Seed', 'employee');
insert into public.work_sessions (id, user_id, computer_hostname, started_at, ended_at)
select gen_random_uuid(), (select id from public.users), 'POSTE-' || n,
       timestamptz '2025-11-03 08:00+00' + n * interval '11 days',
       timestamptz '2025-11-03 17:00+00' + n * interval '11 days'
from generate_series(0, 39) n;
insert into public.activity_heartbeats (id, work_session_id, recorded_at, mouse_movements_count,
                                        keyboard_strokes_count)
select gen_random_uuid(), s.id, s.started_at + m * interval '1 minute', m * 7 % 500, m * 13 % 900
from public.work_sessions s, generate_series(1, 50) m;
insert into public.activity_events (id, work_session_id, event_type, app_name, window_title,
                                    started_at, ended_at, duration_seconds)
select gen_random_uuid(), s.id, (array['idle', 'locked', 'app_focus'])[m % 3 + 1], 'app' || m,
       case when m % 4 = 0 then null else repeat('é', m * 20) end,
       s.started_at + m * interval '5 minutes', s.started_at + m * interval '6 minutes', 60
from public.work_sessions s, generate_series(1, 12) m;
insert into public.activity_heartbeats (id, work_session_id, recorded_at)
select gen_random_uuid(), id, '2029-02-01 08:00+00' from public.work_sessions limit 1;
"""

FINGERPRINT = """
select (select count(*) || ' ' || md5(string_agg(h::text, '|' order by h.id))
        from public.activity_heartbeats h),
       (select count(*) || ' ' || md5(string_agg(e::text, '|' order by e.id))
        from public.activity_events e)
"""


class ConversionTest(unittest.TestCase):
    def test_every_row_is_kept(self):
        db = ScratchDatabase(migrations_before=CONVERSION)
        try:
            db.sql(SEED)
            before = db.sql(FINGERPRINT)
            # The heartbeats as a large live project prepares them (indexes and the boundary's
            # check beforehand); the events as they are.
            db.sql("create unique index activity_heartbeats_id_time_key"
                   " on public.activity_heartbeats (id, recorded_at)")
            db.sql("alter table public.activity_heartbeats add constraint"
                   " activity_heartbeats_before_partitions check (recorded_at < '2029-04-01+00')"
                   " not valid")
            db.sql("alter table public.activity_heartbeats validate constraint"
                   " activity_heartbeats_before_partitions")
            db.migrate(CONVERSION)
            self.assertEqual(db.sql(FINGERPRINT), before)
            self.assertEqual(db.sql("select relkind from pg_class where oid in"
                                    " ('public.activity_heartbeats'::regclass,"
                                    " 'public.activity_events'::regclass)"), [["p"], ["p"]])
            # The old rows stay in the old table, now the first partition; it reaches past the
            # newest row (February 2029), or to the prepared boundary.
            self.assertEqual(db.sql(
                "select tableoid::regclass, count(*) from public.activity_heartbeats group by 1"),
                [["private.activity_heartbeats_before_y2029m04", "2001"]])
            [[partition, count]] = db.sql(
                "select tableoid::regclass, count(*) from public.activity_events group by 1")
            self.assertEqual(count, "480")
            self.assertTrue(partition.startswith("private.activity_events_before_y"), partition)
            # The boundary's check stays with the old rows, not on the table new rows go to.
            db.sql("insert into public.activity_heartbeats (id, work_session_id, recorded_at)"
                   " select gen_random_uuid(), id, '2029-06-01+00' from public.work_sessions limit 1")
        finally:
            db.drop()


def heartbeat(session_id, recorded_at="2026-12-15T09:01:00+00:00"):
    return {"id": str(uuid.uuid4()), "work_session_id": session_id, "recorded_at": recorded_at,
            "mouse_movements_count": 4, "keyboard_strokes_count": 9}


class IdUniquenessTest(unittest.TestCase):
    def test_a_stored_id_with_another_time_is_refused(self):
        employee = new_employee()
        session = new_session(employee)
        admin = service_role_key()
        event = {"id": str(uuid.uuid4()), "work_session_id": session, "event_type": "idle",
                 "app_name": None, "window_title": None,
                 "started_at": "2026-12-15T09:00:00+00:00",
                 "ended_at": "2026-12-15T09:10:00+00:00", "duration_seconds": 600}
        row = heartbeat(session)
        for table, first, moved in (
                ("activity_heartbeats", row, dict(row, recorded_at="2027-03-01T09:01:00+00:00")),
                ("activity_events", event, dict(event, started_at="2027-02-02T09:00:00+00:00"))):
            path = "/rest/v1/" + table
            self.assertEqual(request("POST", path, first, token=employee.token,
                                     prefer=MERGE).status, 201, table)
            # The identical replay lands on the same row.
            self.assertEqual(request("POST", path, first, token=employee.token,
                                     prefer=MERGE).status, 201, table)
            # Another time under the same id: in another partition, yet refused.
            reply = request("POST", path, moved, token=employee.token, prefer=MERGE)
            self.assertEqual((reply.status, reply.json()["code"]), (400, "P0001"), table)
            reply = request("POST", path, moved, token=admin, apikey=admin, prefer=MERGE)
            self.assertEqual((reply.status, reply.json()["code"]), (409, "23505"), table)
            stored = request("GET", f"{path}?id=eq.{first['id']}", token=admin,
                             apikey=admin).json()
            self.assertEqual(len(stored), 1, table)

    def test_one_id_with_two_times_in_one_batch_is_refused_whole(self):
        employee = new_employee()
        session = new_session(employee)
        row = heartbeat(session)
        batch = [heartbeat(session), row, dict(row, recorded_at="2027-03-01T09:01:00+00:00")]
        reply = request("POST", "/rest/v1/activity_heartbeats", batch, token=employee.token,
                        prefer=MERGE)
        self.assertEqual((reply.status, reply.json()["code"]), (400, "P0001"))
        self.assertEqual(sql("select count(*) from public.activity_heartbeats"
                             " where work_session_id = :'a0'", session), [["0"]])

    def test_concurrent_inserts_of_one_id_with_two_times_let_one_through(self):
        employee = new_employee()
        session = new_session(employee)
        row = heartbeat(session)
        # A transaction that has inserted the id and not yet committed...
        holder = subprocess.Popen(["psql", DB_URL, "-X", "-q", "-v", "ON_ERROR_STOP=1"],
                                  stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)
        replies = []
        try:
            holder.stdin.write(
                "begin;\n"
                "insert into public.activity_heartbeats (id, work_session_id, recorded_at)"
                f" values ('{row['id']}', '{session}', '{row['recorded_at']}');\n")
            holder.stdin.flush()
            held = ("select count(*) from pg_locks where locktype = 'advisory' and granted"
                    " and pid <> pg_backend_pid()")
            for _ in range(200):
                if sql(held) != [["0"]]:
                    break
                time.sleep(0.05)
            # ...makes the same id at another time wait, and be refused once it commits.
            call = threading.Thread(target=lambda: replies.append(request(
                "POST", "/rest/v1/activity_heartbeats",
                dict(row, recorded_at="2027-03-01T09:01:00+00:00"), token=employee.token,
                prefer=MERGE)))
            call.start()
            for _ in range(200):
                if sql("select count(*) from pg_locks where locktype = 'advisory'"
                       " and not granted") != [["0"]]:
                    break
                time.sleep(0.05)
            self.assertEqual(replies, [])
            holder.stdin.write("commit;\n")
            holder.stdin.flush()
            call.join(timeout=30)
        finally:
            holder.stdin.close()
            holder.wait(timeout=30)
        self.assertEqual((replies[0].status, replies[0].json()["code"]), (400, "P0001"))
        self.assertEqual(sql("select recorded_at = :'a0'::timestamptz"
                             " from public.activity_heartbeats where id = :'a1'",
                             row["recorded_at"], row["id"]), [["t"]])


if __name__ == "__main__":
    unittest.main()
