"""The two functions the agent calls: session aggregates and the administrator PIN check."""

import os
import unittest
import uuid

from stack import new_employee, new_session, request, sql


def event(session_id, kind, seconds, minute):
    return {"id": str(uuid.uuid4()), "work_session_id": session_id, "event_type": kind,
            "app_name": "excel" if kind == "app_focus" else None,
            "started_at": f"2026-12-15T08:{minute:02d}:00+00:00",
            "ended_at": f"2026-12-15T08:{minute:02d}:{min(seconds, 59):02d}+00:00",
            "duration_seconds": seconds}


def aggregates(token, session_id):
    return request("POST", "/rest/v1/rpc/compute_session_aggregates",
                   {"p_session_id": session_id}, token=token)


def verify(token, pin):
    return request("POST", "/rest/v1/rpc/verify_admin_pin", {"p_pin": pin}, token=token)


class AggregatesTest(unittest.TestCase):
    def test_sums_by_kind_for_the_owner_only(self):
        owner = new_employee()
        stranger = new_employee()
        session_id = new_session(owner)
        rows = [event(session_id, "app_focus", 30, 0), event(session_id, "app_focus", 12, 1),
                event(session_id, "idle", 300, 2), event(session_id, "locked", 45, 8)]
        self.assertEqual(request("POST", "/rest/v1/activity_events", rows,
                                 token=owner.token).status, 201)
        reply = aggregates(owner.token, session_id)
        self.assertEqual((reply.status, reply.json()),
                         (200, [{"active_seconds": 42, "idle_seconds": 300, "locked_seconds": 45}]))
        zeros = [{"active_seconds": 0, "idle_seconds": 0, "locked_seconds": 0}]
        self.assertEqual(aggregates(stranger.token, session_id).json(), zeros)
        self.assertEqual(aggregates(owner.token, str(uuid.uuid4())).json(), zeros)
        self.assertEqual(aggregates(owner.token, "nonsense").status, 400)


class AdminPinTest(unittest.TestCase):
    PIN = os.environ["DEVSTACK_ADMIN_PIN"]

    def test_right_and_wrong_pin(self):
        employee = new_employee()
        for pin, expected in ((self.PIN, "true"), ("000000", "false"), ("", "false"),
                              (self.PIN + "0", "false"), ("' or '1'='1", "false"),
                              (self.PIN, "true")):
            reply = verify(employee.token, pin)
            self.assertEqual((reply.status, reply.text), (200, expected), pin)

    def test_lockout_answers_an_error_saying_when_to_try_again(self):
        guesser = new_employee()
        bystander = new_employee()
        wrong = "000000" if self.PIN != "000000" else "111111"
        for _ in range(5):
            self.assertEqual(verify(guesser.token, wrong).text, "false")
        # Locked out: the right PIN too is refused, without being checked, with a reason.
        for pin in (self.PIN, wrong):
            reply = verify(guesser.token, pin)
            self.assertEqual(reply.status, 429, reply)
            body = reply.json()
            self.assertEqual(body["code"], "PT429")
            self.assertEqual(body["message"], "Trop de tentatives de code administrateur "
                             "incorrectes. Réessayez dans 15 minutes.")
            self.assertRegex(body["details"], r"^Nouvel essai possible à partir de "
                             r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC\.$")
        self.assertEqual(verify(bystander.token, self.PIN).text, "true")
        # Near the end of the window the wait shrinks; once the first failure has left the
        # window the right PIN is accepted again.
        sql("update private.admin_pin_failures set failed_at = failed_at - interval '14 minutes'"
            " where user_id = :'a0'", guesser.id)
        self.assertEqual(verify(guesser.token, self.PIN).json()["message"],
                         "Trop de tentatives de code administrateur incorrectes. "
                         "Réessayez dans 1 minute.")
        sql("update private.admin_pin_failures set failed_at = failed_at - interval '2 minutes'"
            " where user_id = :'a0'", guesser.id)
        self.assertEqual((verify(guesser.token, self.PIN).text), "true")

    def test_unknown_function_and_wrong_arguments(self):
        employee = new_employee()
        for path, body in (("/rest/v1/rpc/no_such_function", {}),
                           ("/rest/v1/rpc/verify_admin_pin", {"pin": "1"}),
                           ("/rest/v1/rpc/verify_admin_pin", {})):
            reply = request("POST", path, body, token=employee.token)
            self.assertEqual((reply.status, reply.json()["code"]), (404, "PGRST202"), path)


if __name__ == "__main__":
    unittest.main()
