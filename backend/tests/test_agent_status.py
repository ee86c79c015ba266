"""The fleet's health: each agent's status row (its own, upserted), incidents written once in
one's own name, the silent list for administrators and the daily record of its changes."""

import unittest
import uuid

from stack import new_employee, request, sql

MERGE = "resolution=merge-duplicates"


def status(employee, hostname, **extra):
    return {"user_id": employee.id, "computer_hostname": hostname, "agent_version": "0.1.0",
            "os": "Windows 10.0.19045", "queued_rows": 3, "backend_source": "policy",
            "proxy_source": "system", "call_detection": "available", "recording": True, **extra}


def incident(employee, hostname, kind="unclean_exit", **extra):
    return {"id": str(uuid.uuid4()), "user_id": employee.id, "computer_hostname": hostname,
            "kind": kind, "occurred_at": "2026-12-15T09:00:00+00:00",
            "detail": {"last_alive_at": "2026-12-15T08:59:10+00:00"}, **extra}


def upsert(employee, row):
    return request("POST", "/rest/v1/agent_status", row, token=employee.token, prefer=MERGE)


def age(hostname, interval):
    sql("alter table agent_status disable trigger agent_status_seen_now;"
        " update agent_status set last_seen_at = now() - :'a1'::interval"
        " where computer_hostname = :'a0';"
        " alter table agent_status enable trigger agent_status_seen_now", hostname, interval)


class StatusTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.alice = new_employee()
        cls.bob = new_employee()
        cls.admin = new_employee(role="admin")
        cls.host = "POSTE-" + uuid.uuid4().hex[:8]

    def test_the_agent_replaces_its_row_and_the_backend_stamps_the_time(self):
        self.assertEqual(upsert(self.alice, status(self.alice, self.host)).status, 201)
        reply = upsert(self.alice, status(self.alice, self.host, queued_rows=0, recording=False,
                                          last_seen_at="2001-01-01T00:00:00+00:00"))
        self.assertEqual(reply.status, 201)
        self.assertEqual(sql("select queued_rows, recording, now() - last_seen_at < interval '1 minute'"
                             " from agent_status where user_id = :'a0'", self.alice.id),
                         [["0", "f", "t"]])

    def test_another_employee_neither_reads_nor_writes_it(self):
        upsert(self.alice, status(self.alice, self.host))
        reply = request("GET", f"/rest/v1/agent_status?user_id=eq.{self.alice.id}",
                        token=self.bob.token)
        self.assertEqual((reply.status, reply.json()), (200, []))
        reply = upsert(self.bob, status(self.alice, self.host, queued_rows=99))
        self.assertEqual((reply.status, reply.json()["code"]), (403, "42501"))
        reply = request("PATCH", f"/rest/v1/agent_status?user_id=eq.{self.alice.id}",
                        {"queued_rows": 99}, token=self.bob.token)
        self.assertEqual(reply.status, 204)  # matches no row the caller may see
        self.assertEqual(sql("select queued_rows from agent_status where user_id = :'a0'",
                             self.alice.id), [["3"]])

    def test_administrators_read_every_row(self):
        upsert(self.alice, status(self.alice, self.host))
        reply = request("GET", f"/rest/v1/agent_status?computer_hostname=eq.{self.host}"
                        "&select=user_id", token=self.admin.token)
        self.assertEqual(reply.json(), [{"user_id": self.alice.id}])

    def test_anonymous_callers_get_nothing(self):
        for path in ("/rest/v1/agent_status", "/rest/v1/agent_incidents",
                     "/rest/v1/silent_workstations", "/rest/v1/fleet_settings"):
            reply = request("GET", path)
            self.assertEqual(reply.status, 401, path)


class IncidentTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.alice = new_employee()
        cls.bob = new_employee()
        cls.admin = new_employee(role="admin")
        cls.host = "POSTE-" + uuid.uuid4().hex[:8]

    def post(self, employee, row):
        return request("POST", "/rest/v1/agent_incidents", row, token=employee.token,
                       prefer=MERGE)

    def test_written_once_and_replayed_identically(self):
        row = incident(self.alice, self.host)
        self.assertEqual(self.post(self.alice, row).status, 201)
        self.assertEqual(self.post(self.alice, row).status, 201)  # the outbox's replay
        changed = dict(row, detail={"last_alive_at": "2026-12-15T06:00:00+00:00"})
        reply = self.post(self.alice, changed)
        self.assertEqual((reply.status, reply.json()["code"]), (400, "P0001"))
        reply = request("PATCH", f"/rest/v1/agent_incidents?id=eq.{row['id']}",
                        {"kind": "clock_jump"}, token=self.alice.token)
        self.assertEqual((reply.status, reply.json()["code"]), (400, "P0001"))
        self.assertEqual(sql("select kind, detail->>'last_alive_at' from agent_incidents"
                             " where id = :'a0'", row["id"]),
                         [["unclean_exit", "2026-12-15T08:59:10+00:00"]])

    def test_nobody_forges_one_for_another(self):
        row = incident(self.alice, self.host)
        reply = self.post(self.bob, row)
        self.assertEqual((reply.status, reply.json()["code"]), (403, "42501"))
        self.post(self.alice, row)
        reply = request("GET", f"/rest/v1/agent_incidents?user_id=eq.{self.alice.id}",
                        token=self.bob.token)
        self.assertEqual((reply.status, reply.json()), (200, []))
        # Taking over the other's incident by its id is refused too, not merged.
        reply = self.post(self.bob, dict(row, user_id=self.bob.id))
        self.assertEqual((reply.status, reply.json()["code"]), (403, "42501"))
        reply = request("GET", f"/rest/v1/agent_incidents?id=eq.{row['id']}&select=user_id",
                        token=self.admin.token)
        self.assertEqual(reply.json(), [{"user_id": self.alice.id}])

    def test_only_known_kinds(self):
        for kind, code in (("clock_jump", 201), ("policy_refused", 201), ("rebooted", 400)):
            reply = self.post(self.alice, incident(self.alice, self.host, kind=kind))
            self.assertEqual(reply.status, code, kind)


class SilentListTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.alice = new_employee()
        cls.bob = new_employee()
        cls.admin = new_employee(role="admin")

    def listed(self, token, hostname):
        reply = request("GET", f"/rest/v1/silent_workstations?computer_hostname=eq.{hostname}"
                        "&select=last_user_id,agent_version,queued_rows", token=token)
        self.assertEqual(reply.status, 200)
        return reply.json()

    def test_a_status_older_than_the_setting_is_listed_and_a_fresh_one_is_not(self):
        silent, fresh = "POSTE-" + uuid.uuid4().hex[:8], "POSTE-" + uuid.uuid4().hex[:8]
        upsert(self.alice, status(self.alice, silent, queued_rows=40, agent_version="0.0.9"))
        upsert(self.alice, status(self.alice, fresh))
        age(silent, "25 hours")
        self.assertEqual(self.listed(self.admin.token, silent),
                         [{"last_user_id": self.alice.id, "agent_version": "0.0.9",
                           "queued_rows": 40}])
        self.assertEqual(self.listed(self.admin.token, fresh), [])
        # Employees see no list, not even their own workstation on it.
        self.assertEqual(self.listed(self.alice.token, silent), [])

    def test_the_latest_user_of_a_shared_workstation_counts(self):
        shared = "POSTE-" + uuid.uuid4().hex[:8]
        upsert(self.alice, status(self.alice, shared))
        upsert(self.bob, status(self.bob, shared))
        age(shared, "3 days")
        sql("alter table agent_status disable trigger agent_status_seen_now;"
            " update agent_status set last_seen_at = last_seen_at + interval '1 hour'"
            " where user_id = :'a0';"
            " alter table agent_status enable trigger agent_status_seen_now", self.bob.id)
        self.assertEqual([r["last_user_id"] for r in self.listed(self.admin.token, shared)],
                         [self.bob.id])
        # Alice signs in there again: the workstation reports.
        upsert(self.alice, status(self.alice, shared))
        self.assertEqual(self.listed(self.admin.token, shared), [])

    def test_the_setting_is_the_administrators(self):
        reply = request("PATCH", "/rest/v1/fleet_settings?id=eq.true",
                        {"silent_after": "00:00:01"}, token=self.alice.token)
        self.assertEqual(reply.status, 204)
        self.assertEqual(sql("select silent_after from fleet_settings"), [["1 day"]])
        reply = request("GET", "/rest/v1/fleet_settings", token=self.alice.token)
        self.assertEqual(reply.json(), [])
        host = "POSTE-" + uuid.uuid4().hex[:8]
        upsert(self.alice, status(self.alice, host))
        age(host, "3 hours")
        self.assertEqual(self.listed(self.admin.token, host), [])
        try:
            reply = request("PATCH", "/rest/v1/fleet_settings?id=eq.true",
                            {"silent_after": "02:00:00"}, token=self.admin.token)
            self.assertEqual(reply.status, 204)
            self.assertEqual(len(self.listed(self.admin.token, host)), 1)
        finally:
            sql("update fleet_settings set silent_after = interval '1 day'")

    def test_the_daily_job_records_who_joined_and_who_left_the_list(self):
        host = "POSTE-" + uuid.uuid4().hex[:8]
        upsert(self.alice, status(self.alice, host))

        def run():
            rows = sql("select change from private.record_silent_workstation_changes()"
                       " where computer_hostname = :'a0'", host)
            return [r[0] for r in rows]

        run()
        age(host, "2 days")
        self.assertEqual(run(), ["became_silent"])
        self.assertEqual(run(), [])  # still silent: nothing new
        upsert(self.alice, status(self.alice, host))
        self.assertEqual(run(), ["reporting_again"])
        reply = request("GET", f"/rest/v1/silent_workstation_changes?computer_hostname=eq.{host}"
                        "&select=change,user_id&order=id", token=self.admin.token)
        self.assertEqual(reply.json(), [{"change": "became_silent", "user_id": self.alice.id},
                                        {"change": "reporting_again", "user_id": self.alice.id}])
        reply = request("GET", "/rest/v1/silent_workstation_changes", token=self.alice.token)
        self.assertEqual(reply.json(), [])

    def test_the_job_is_scheduled_daily(self):
        self.assertEqual(sql("select schedule from cron.job"
                             " where jobname = 'corvane-silent-workstations'"), [["17 5 * * *"]])


if __name__ == "__main__":
    unittest.main()
