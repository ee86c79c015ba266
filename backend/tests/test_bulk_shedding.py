"""While PostgreSQL is behind, the gateway sheds inserts of several rows with 429 and a
Retry-After of a few seconds, and single rows still queue and go through."""

import subprocess
import threading
import time
import unittest
import uuid
from datetime import datetime, timedelta, timezone

from stack import DB_URL, new_employee, new_session, request, sql, start_gateway


def heartbeat(session, minute):
    moment = datetime(2026, 12, 15, 9, 0, tzinfo=timezone.utc) + timedelta(minutes=minute)
    return {"id": str(uuid.uuid4()), "work_session_id": session,
            "recorded_at": moment.isoformat(), "keyboard_strokes_count": 1,
            "mouse_movements_count": 1}


def wait_for(condition):
    for _ in range(600):
        if condition():
            return
        time.sleep(0.05)
    raise AssertionError("the condition was never met")


class BulkSheddingTest(unittest.TestCase):
    def test_bulk_inserts_are_shed_while_single_rows_queue(self):
        # One database connection, and shedding from the first request waiting for it.
        origin, gateway = start_gateway(DEVSTACK_DB_POOL_SIZE="1", DEVSTACK_BULK_SHED_QUEUE="1")
        employee = new_employee()
        session = new_session(employee)

        def post(body, timeout=60):
            return request("POST", "/rest/v1/activity_heartbeats", body, token=employee.token,
                           prefer="resolution=merge-duplicates", origin=origin, timeout=timeout)

        singles, statuses = [], []

        def send_single(minute):
            thread = threading.Thread(target=lambda: statuses.append(
                post(heartbeat(session, minute)).status))
            thread.start()
            singles.append(thread)

        self.assertEqual(post(heartbeat(session, 0)).status, 201)  # the schema cache is loaded
        # A transaction of the test's own holds every insert into the table back.
        holder = subprocess.Popen(["psql", DB_URL, "-X", "-q"], stdin=subprocess.PIPE,
                                  stdout=subprocess.DEVNULL, text=True)
        try:
            holder.stdin.write("begin; lock table public.activity_heartbeats in share mode;\n")
            holder.stdin.flush()
            wait_for(lambda: sql("select count(*) from pg_locks where mode = 'ShareLock' and "
                                 "granted and relation = 'public.activity_heartbeats'::regclass"
                                 )[0][0] == "1")
            # The first single row takes the connection and waits inside PostgreSQL; the second
            # waits for the connection.
            send_single(1)
            wait_for(lambda: sql("select count(*) from pg_stat_activity where application_name"
                                 " = 'corvane-gateway' and wait_event_type = 'Lock'")[0][0] == "1")
            send_single(2)
            # A batch that came before the second single row was queued queues too (answered
            # once the table is free); the one after it is shed.
            shed = None
            for _ in range(10):
                try:
                    reply = post([heartbeat(session, 10 + n) for n in range(3)], timeout=3)
                except OSError:
                    continue
                if reply.status == 429:
                    shed = reply
                    break
            self.assertIsNotNone(shed, "no batch was shed")
            self.assertIn(int(shed.headers["Retry-After"]), range(3, 9))
            self.assertEqual(shed.json()["code"], "PGRST_BUSY")
            # A single row is never shed: it queues as well.
            send_single(3)
        finally:
            holder.communicate("rollback;\n", timeout=30)
            for thread in singles:
                thread.join(timeout=60)
            gateway.terminate()
            gateway.wait(timeout=10)
        self.assertEqual(statuses, [201, 201, 201])


if __name__ == "__main__":
    unittest.main()
