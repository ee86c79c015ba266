"""When PostgreSQL ends the gateway's connections (a restart, or an administrator terminating
them), the pooled connections that died are replaced without an error, and a request whose
connection is ended under it gets PostgREST's 503."""

import os
import subprocess
import threading
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

from stack import DB_URL, new_employee, request, sign_in, sql

GATEWAY_BACKENDS = "from pg_stat_activity where application_name = 'corvane-gateway'"


def terminate_gateway_backends():
    sql(f"select pg_terminate_backend(pid) {GATEWAY_BACKENDS}")
    for _ in range(100):
        if sql(f"select count(*) {GATEWAY_BACKENDS}") == [["0"]]:
            return
        time.sleep(0.05)
    raise AssertionError("the gateway's database connections did not end")


class DatabaseRestartTest(unittest.TestCase):
    def test_dead_pooled_connections_are_replaced(self):
        employee = new_employee()

        def read(_):
            return request("GET", "/rest/v1/users?select=id", token=employee.token).status

        def grant(_):
            return request("POST", "/auth/v1/token?grant_type=password",
                           {"email": os.environ["DEVSTACK_DEMO_EMAIL"],
                            "password": os.environ["DEVSTACK_DEMO_PASSWORD"]}).status

        with ThreadPoolExecutor(max_workers=12) as pool:
            list(pool.map(read, range(24)))  # every pooled connection is open
            list(pool.map(grant, range(8)))
            terminate_gateway_backends()
            self.assertEqual(set(pool.map(read, range(24))), {200})
            self.assertEqual(set(pool.map(grant, range(8))), {200})

    def test_connection_ended_during_a_request_answers_503(self):
        employee = new_employee()
        sign_in(employee.email, employee.password)
        # Hold the lock that verify_admin_pin takes for this caller, so that its request waits
        # inside the database, and end that request's connection there.
        holder = subprocess.Popen(["psql", DB_URL, "-X", "-q", "-v", "ON_ERROR_STOP=1"],
                                  stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)
        try:
            holder.stdin.write(f"select pg_advisory_lock(hashtext('verify_admin_pin'),"
                               f" hashtext('{employee.id}'));\n")
            holder.stdin.flush()
            for _ in range(100):
                if sql("select count(*) from pg_locks where locktype = 'advisory' and granted"
                       " and pid <> pg_backend_pid()") != [["0"]]:
                    break
                time.sleep(0.05)
            replies = []
            call = threading.Thread(target=lambda: replies.append(request(
                "POST", "/rest/v1/rpc/verify_admin_pin", {"p_pin": "000000"},
                token=employee.token)))
            call.start()
            waiting = f"{GATEWAY_BACKENDS} and wait_event_type = 'Lock'"
            for _ in range(200):
                if sql(f"select count(*) {waiting}") != [["0"]]:
                    break
                time.sleep(0.05)
            sql(f"select pg_terminate_backend(pid) {waiting}")
            call.join(timeout=30)
        finally:
            holder.stdin.close()
            holder.wait(timeout=30)
        self.assertEqual((replies[0].status, replies[0].json()["code"]), (503, "57P01"))
        # Clients are told when to come back rather than retrying at once.
        self.assertEqual(replies[0].headers.get("Retry-After"), "5")
        self.assertEqual(request("POST", "/rest/v1/rpc/verify_admin_pin", {"p_pin": "000000"},
                                 token=employee.token).text, "false")


if __name__ == "__main__":
    unittest.main()
