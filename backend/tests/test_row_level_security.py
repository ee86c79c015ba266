"""Row-level security through the gateway: employees see and change only their own data."""

import unittest
import uuid

from stack import new_employee, new_session, request, sql


def heartbeat(session_id):
    return {"id": str(uuid.uuid4()), "work_session_id": session_id,
            "recorded_at": "2026-12-15T08:01:00+00:00",
            "mouse_movements_count": 12, "keyboard_strokes_count": 30}


class IsolationTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.alice = new_employee()
        cls.bob = new_employee()
        cls.alice_session = new_session(cls.alice, hostname="poste-alice")

    def test_other_employees_rows_are_invisible(self):
        for path in (f"/rest/v1/work_sessions?id=eq.{self.alice_session}",
                     f"/rest/v1/users?id=eq.{self.alice.id}",
                     f"/rest/v1/activity_heartbeats?work_session_id=eq.{self.alice_session}",
                     f"/rest/v1/monitoring_consents?user_id=eq.{self.alice.id}"):
            reply = request("GET", path, token=self.bob.token)
            self.assertEqual((reply.status, reply.json()), (200, []), path)
        own = request("GET", "/rest/v1/users?select=id", token=self.bob.token)
        self.assertEqual(own.json(), [{"id": self.bob.id}])

    def test_other_employees_session_cannot_be_changed(self):
        reply = request("PATCH", f"/rest/v1/work_sessions?id=eq.{self.alice_session}",
                        {"ended_at": "2026-12-15T09:00:00+00:00"}, token=self.bob.token)
        self.assertEqual(reply.status, 204)  # matches no row the caller may see
        self.assertEqual(sql("select ended_at is null from work_sessions where id = :'a0'",
                             self.alice_session), [["t"]])
        # Upserting onto the other's id is refused, not merged.
        reply = request("POST", "/rest/v1/work_sessions", {
            "id": self.alice_session, "user_id": self.bob.id, "computer_hostname": "x",
            "started_at": "2026-12-15T08:00:00+00:00"},
            token=self.bob.token, prefer="resolution=merge-duplicates")
        self.assertEqual((reply.status, reply.json()["code"]), (403, "42501"))
        self.assertEqual(sql("select user_id from work_sessions where id = :'a0'",
                             self.alice_session), [[self.alice.id]])

    def test_no_session_or_rows_in_another_employees_name(self):
        cases = [
            ("/rest/v1/activity_heartbeats", heartbeat(self.alice_session)),
            ("/rest/v1/activity_events", {
                "id": str(uuid.uuid4()), "work_session_id": self.alice_session,
                "event_type": "idle", "started_at": "2026-12-15T08:00:00+00:00",
                "ended_at": "2026-12-15T08:05:00+00:00", "duration_seconds": 300}),
            ("/rest/v1/work_sessions", {
                "id": str(uuid.uuid4()), "user_id": self.alice.id, "computer_hostname": "x",
                "started_at": "2026-12-15T08:00:00+00:00"}),
        ]
        for path, row in cases:
            reply = request("POST", path, row, token=self.bob.token,
                            prefer="resolution=merge-duplicates")
            self.assertEqual((reply.status, reply.json()["code"]), (403, "42501"), path)
        self.assertEqual(sql("select count(*) from activity_heartbeats where id = :'a0'",
                             cases[0][1]["id"]), [["0"]])

    def test_heartbeat_into_own_session_is_accepted(self):
        reply = request("POST", "/rest/v1/activity_heartbeats", heartbeat(self.alice_session),
                        token=self.alice.token, prefer="resolution=merge-duplicates")
        self.assertEqual((reply.status, reply.text), (201, ""))

    def test_anonymous_callers_read_nothing(self):
        for path in ("/rest/v1/users", "/rest/v1/work_sessions", "/rest/v1/monitoring_policies"):
            reply = request("GET", path)
            self.assertEqual((reply.status, reply.json()["code"]), (401, "42501"), path)
        reply = request("POST", "/rest/v1/rpc/verify_admin_pin", {"p_pin": "000000"})
        self.assertEqual(reply.status, 401)


class ConsentTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.employee = new_employee()
        cls.other = new_employee()
        policy = request("GET", "/rest/v1/monitoring_policies?document_type=eq.consent_form"
                         "&select=current_version_id", token=cls.employee.token).json()
        cls.version_id = policy[0]["current_version_id"]

    def consent(self, user_id):
        return {"user_id": user_id, "policy_version_id": self.version_id,
                "signature_image_url": "data:image/png;base64,iVBORw0KGgo=",
                "computer_hostname": "poste 1", "ip_address": "10.0.0.5",
                "signed_at": "2026-12-15T08:00:00.123+00:00"}

    def test_consent_is_signed_read_back_and_never_revoked_by_its_signer(self):
        reply = request("POST", "/rest/v1/monitoring_consents?select=id",
                        self.consent(self.employee.id), token=self.employee.token,
                        prefer="return=representation")
        self.assertEqual(reply.status, 201, reply)
        rows = reply.json()
        self.assertEqual(list(rows[0].keys()), ["id"])
        consent_id = rows[0]["id"]

        found = request("GET", f"/rest/v1/monitoring_consents?user_id=eq.{self.employee.id}"
                        f"&policy_version_id=eq.{self.version_id}&revoked_at=is.null"
                        "&select=id,user_id,policy_version_id,signed_at"
                        "&order=signed_at.desc&limit=1", token=self.employee.token)
        self.assertEqual(found.json(), [{"id": consent_id, "user_id": self.employee.id,
                                         "policy_version_id": self.version_id,
                                         "signed_at": "2026-12-15T08:00:00.123+00:00"}])

        revoke = request("PATCH", f"/rest/v1/monitoring_consents?id=eq.{consent_id}",
                         {"revoked_at": "2026-12-15T09:00:00+00:00"}, token=self.employee.token)
        self.assertEqual(revoke.status, 403)
        signed_revoked = dict(self.consent(self.employee.id),
                              revoked_at="2026-12-15T09:00:00+00:00")
        reply = request("POST", "/rest/v1/monitoring_consents", signed_revoked,
                        token=self.employee.token)
        self.assertEqual(reply.status, 403)
        self.assertEqual(sql("select revoked_at is null from monitoring_consents where id = :'a0'",
                             consent_id), [["t"]])

    def test_no_consent_for_another_user(self):
        reply = request("POST", "/rest/v1/monitoring_consents", self.consent(self.other.id),
                        token=self.employee.token, prefer="return=representation")
        self.assertEqual((reply.status, reply.json()["code"]), (403, "42501"))
        self.assertEqual(sql("select count(*) from monitoring_consents where user_id = :'a0'",
                             self.other.id), [["0"]])

    def test_policy_documents_are_readable_with_their_current_version(self):
        for document_type in ("policy", "consent_form"):
            policy = request("GET", f"/rest/v1/monitoring_policies?document_type=eq.{document_type}"
                             "&select=id,current_version_id", token=self.employee.token).json()
            self.assertEqual(len(policy), 1)
            version = request("GET", "/rest/v1/monitoring_policy_versions?id=eq."
                              f"{policy[0]['current_version_id']}"
                              "&select=id,version_number,content_markdown,change_notes",
                              token=self.employee.token).json()
            self.assertEqual(version[0]["version_number"], "1.0")
            markdown = version[0]["content_markdown"]
            for piece in ("# ", "\n- ", "| ", "](https://"):
                self.assertIn(piece, markdown)
            newest = request("GET", "/rest/v1/monitoring_policy_versions?policy_id=eq."
                             f"{policy[0]['id']}&is_active=eq.true&select=id"
                             "&order=created_at.desc&limit=1", token=self.employee.token)
            self.assertEqual(newest.json(), [{"id": version[0]["id"]}])


class PrivateDataTest(unittest.TestCase):
    def test_admin_pin_is_out_of_reach_of_api_roles(self):
        employee = new_employee()
        reply = request("GET", "/rest/v1/admin_pin", token=employee.token)
        self.assertEqual(reply.status, 404)
        for role in ("anon", "authenticated"):
            with self.assertRaises(Exception):
                sql(f"begin; set local role {role}; select pin_hash from private.admin_pin;")

    def test_employee_cannot_set_the_pin(self):
        employee = new_employee()
        reply = request("POST", "/rest/v1/rpc/set_admin_pin", {"p_pin": "111111"},
                        token=employee.token)
        self.assertEqual((reply.status, reply.json()["code"]), (403, "42501"))


if __name__ == "__main__":
    unittest.main()
