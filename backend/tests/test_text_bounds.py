"""Text an employee writes is bounded; every value the agent can send fits."""

import unittest
import uuid

from stack import new_employee, new_session, request, sql

# 511 UTF-16 units of a window title, made of characters outside the basic plane (two units
# each) and one more unit: the longest title Windows hands the agent.
LONGEST_TITLE = "\U0001F4C8" * 255 + "é"


class TextBoundsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.employee = new_employee()
        cls.session_id = new_session(cls.employee)
        cls.version_id = sql("select current_version_id from monitoring_policies"
                             " where document_type = 'consent_form'")[0][0]

    def event(self, **extra):
        return {"id": str(uuid.uuid4()), "work_session_id": self.session_id,
                "event_type": "app_focus", "app_name": "code.exe", "window_title": "x",
                "started_at": "2026-12-15T08:00:00+00:00",
                "ended_at": "2026-12-15T08:00:05+00:00", "duration_seconds": 5, **extra}

    def session(self, **extra):
        return {"id": str(uuid.uuid4()), "user_id": self.employee.id,
                "computer_hostname": "host-" + uuid.uuid4().hex[:8], "ip_address": "10.0.0.1",
                "started_at": "2026-12-15T08:00:00+00:00", **extra}

    def consent(self, **extra):
        return {"user_id": self.employee.id, "policy_version_id": self.version_id,
                "signature_image_url": "data:image/png;base64,iVBORw0KGgo=",
                "computer_hostname": "POSTE-01", "ip_address": "10.0.0.1", **extra}

    def test_bounds(self):
        png = "data:image/png;base64," + "A" * 1_600_000
        cases = [
            ("activity_events", self.event(window_title=LONGEST_TITLE), 201),
            ("activity_events", self.event(window_title="t" * 1025), 400),
            ("activity_events", self.event(app_name="a" * 511 + ".exe"), 201),
            ("activity_events", self.event(app_name="a" * 1025), 400),
            ("work_sessions", self.session(computer_hostname="h" * 255), 201),
            ("work_sessions", self.session(computer_hostname="h" * 256), 400),
            ("work_sessions", self.session(ip_address="1" * 256), 400),
            ("monitoring_consents", self.consent(signature_image_url=png), 201),
            ("monitoring_consents", self.consent(signature_image_url="A" * ((2 << 20) + 1)), 400),
            ("monitoring_consents", self.consent(computer_hostname="h" * 256), 400),
        ]
        for table, row, status in cases:
            reply = request("POST", f"/rest/v1/{table}", row, token=self.employee.token)
            self.assertEqual(reply.status, status, (table, reply.text[:200]))
            if status == 400:
                self.assertEqual(reply.json()["code"], "23514")


if __name__ == "__main__":
    unittest.main()
