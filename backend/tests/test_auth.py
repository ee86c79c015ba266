"""Password and refresh-token grants, rotation and reuse, logout, and the project key check."""

import os
import unittest
from concurrent.futures import ThreadPoolExecutor

from stack import ANON_KEY, ORIGIN, new_employee, request, sign_in, sql, start_gateway

INVALID_CREDENTIALS = {"code": 400, "error_code": "invalid_credentials",
                       "msg": "Invalid login credentials"}


ALREADY_USED = {"code": 400, "error_code": "refresh_token_already_used",
                "msg": "Invalid Refresh Token: Already Used"}


def refresh(token, origin=ORIGIN):
    return request("POST", "/auth/v1/token?grant_type=refresh_token", {"refresh_token": token},
                   origin=origin)


class PasswordGrantTest(unittest.TestCase):
    def test_demo_employee_signs_in_with_a_session_answer(self):
        session = sign_in(os.environ["DEVSTACK_DEMO_EMAIL"], os.environ["DEVSTACK_DEMO_PASSWORD"])
        for member in ("access_token", "token_type", "expires_in", "expires_at", "refresh_token"):
            self.assertIn(member, session)
        self.assertEqual(session["token_type"], "bearer")
        self.assertEqual(session["user"]["email"], os.environ["DEVSTACK_DEMO_EMAIL"])
        self.assertRegex(session["user"]["id"], r"^[0-9a-f-]{36}$")
        self.assertEqual(session["expires_in"], int(os.environ["DEVSTACK_ACCESS_TOKEN_TTL"]))

    def test_wrong_password_unknown_email_and_missing_fields_are_refused(self):
        email = os.environ["DEVSTACK_DEMO_EMAIL"]
        for body in ({"email": email, "password": "wrong"},
                     {"email": "nobody@corvane.test", "password": "wrong"},
                     {"email": email.upper(), "password": "wrong"}):
            reply = request("POST", "/auth/v1/token?grant_type=password", body)
            self.assertEqual((reply.status, reply.json()), (400, INVALID_CREDENTIALS), body)
        reply = request("POST", "/auth/v1/token?grant_type=password", {"email": email})
        self.assertEqual(reply.status, 400)
        self.assertEqual(reply.json()["error_code"], "validation_failed")

    def test_account_without_users_row_signs_in_but_reads_no_row(self):
        session = sign_in(os.environ["DEVSTACK_NOROW_EMAIL"], os.environ["DEVSTACK_NOROW_PASSWORD"])
        reply = request("GET", f"/rest/v1/users?id=eq.{session['user']['id']}"
                        "&select=id,email,full_name,role", token=session["access_token"])
        self.assertEqual((reply.status, reply.json()), (200, []))

    def test_project_key_is_required_and_checked(self):
        body = {"email": os.environ["DEVSTACK_DEMO_EMAIL"],
                "password": os.environ["DEVSTACK_DEMO_PASSWORD"]}
        missing = request("POST", "/auth/v1/token?grant_type=password", body, apikey=None)
        self.assertEqual(missing.status, 401)
        self.assertEqual(missing.json()["message"], "No API key found in request")
        forged = ANON_KEY[:-4] + ("AAAA" if not ANON_KEY.endswith("AAAA") else "BBBB")
        for key in (forged, "not-a-jwt"):
            reply = request("POST", "/auth/v1/token?grant_type=password", body, apikey=key)
            self.assertEqual((reply.status, reply.json()["message"]), (401, "Invalid API key"))
            reply = request("GET", "/rest/v1/monitoring_policies", apikey=key)
            self.assertEqual(reply.status, 401)

    def test_committed_default_key_is_the_one_served(self):
        if os.environ["DEVSTACK_JWT_SECRET"] != \
                "corvane-devstack-local-jwt-secret-for-development-only":
            self.skipTest("the stand-in runs with a non-default secret")
        with open(os.path.join(os.environ["DEVSTACK_HOME"], "default-anon-key")) as f:
            self.assertEqual(f.read().strip(), ANON_KEY)


class RefreshGrantTest(unittest.TestCase):
    def test_rotation_gives_a_new_pair(self):
        employee = new_employee()
        first = refresh(employee.refresh_token)
        self.assertEqual(first.status, 200, first)
        rotated = first.json()
        self.assertNotEqual(rotated["refresh_token"], employee.refresh_token)
        self.assertEqual(rotated["user"]["id"], employee.id)
        reads = request("GET", "/rest/v1/users?select=id", token=rotated["access_token"])
        self.assertEqual(reads.json(), [{"id": employee.id}])

    def test_reuse_within_the_interval_answers_the_replacing_token(self):
        employee = new_employee()
        rotated = refresh(employee.refresh_token).json()
        again = refresh(employee.refresh_token)
        self.assertEqual(again.status, 200, again)
        self.assertEqual(again.json()["refresh_token"], rotated["refresh_token"])
        self.assertEqual(again.json()["user"]["id"], employee.id)
        # Rotated once more in the meantime: the chain leads to the live token.
        latest = refresh(rotated["refresh_token"]).json()
        self.assertEqual(refresh(employee.refresh_token).json()["refresh_token"],
                         latest["refresh_token"])
        self.assertEqual(refresh(latest["refresh_token"]).status, 200)

    def test_reuse_past_the_interval_revokes_the_session(self):
        employee = new_employee()
        rotated = refresh(employee.refresh_token).json()
        sql("update auth.refresh_tokens set updated_at = updated_at - interval '11 seconds'"
            " where user_id = :'a0' and revoked", employee.id)
        reused = refresh(employee.refresh_token)
        self.assertEqual((reused.status, reused.json()), (400, ALREADY_USED))
        # Reuse means the token leaked: the descendant is revoked as well.
        self.assertEqual(refresh(rotated["refresh_token"]).json(), ALREADY_USED)

    def test_with_no_interval_reuse_is_refused_at_once(self):
        origin, gateway = start_gateway(DEVSTACK_REFRESH_TOKEN_REUSE_INTERVAL="0")
        try:
            employee = new_employee()
            rotated = refresh(employee.refresh_token, origin).json()
            reused = refresh(employee.refresh_token, origin)
            self.assertEqual((reused.status, reused.json()), (400, ALREADY_USED))
            self.assertEqual(refresh(rotated["refresh_token"], origin).json(), ALREADY_USED)
        finally:
            gateway.terminate()
            gateway.wait(timeout=10)

    def test_unknown_token_is_not_found(self):
        for token in ("unknown-token", "' or '1'='1"):
            reply = refresh(token)
            self.assertEqual((reply.status, reply.json()),
                             (400, {"code": 400, "error_code": "refresh_token_not_found",
                                    "msg": "Invalid Refresh Token: Refresh Token Not Found"}))

    def test_concurrent_use_of_one_token_gives_everyone_the_same_successor(self):
        employee = new_employee()
        with ThreadPoolExecutor(max_workers=6) as pool:
            replies = list(pool.map(lambda _: refresh(employee.refresh_token), range(6)))
        self.assertEqual([r.status for r in replies], [200] * 6)
        successors = {r.json()["refresh_token"] for r in replies}
        self.assertEqual(len(successors), 1)
        self.assertEqual(refresh(successors.pop()).status, 200)

    def test_chain_of_rotations_keeps_working(self):
        employee = new_employee()
        token = employee.refresh_token
        for _ in range(3):
            reply = refresh(token)
            self.assertEqual(reply.status, 200)
            token = reply.json()["refresh_token"]


class LogoutTest(unittest.TestCase):
    def test_logout_revokes_only_that_session(self):
        employee = new_employee()
        other = sign_in(employee.email, employee.password)
        reply = request("POST", "/auth/v1/logout", token=employee.token)
        self.assertEqual((reply.status, reply.text), (204, ""))
        self.assertEqual(refresh(employee.refresh_token).json()["error_code"],
                         "refresh_token_not_found")
        self.assertEqual(refresh(other["refresh_token"]).status, 200)

    def test_logout_needs_a_valid_bearer_token(self):
        self.assertEqual(request("POST", "/auth/v1/logout").status, 401)
        self.assertEqual(request("POST", "/auth/v1/logout", token="abc.def.ghi").status, 403)


if __name__ == "__main__":
    unittest.main()
