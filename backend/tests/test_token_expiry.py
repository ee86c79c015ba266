"""An expired access token gets PostgREST's 401 body. Runs a second gateway with a one-second
token lifetime against the same database."""

import os
import time
import unittest

from stack import request, sign_in, start_gateway


class ExpiredTokenTest(unittest.TestCase):
    def setUp(self):
        self.origin, self.gateway = start_gateway(DEVSTACK_ACCESS_TOKEN_TTL="1")

    def tearDown(self):
        self.gateway.terminate()
        self.gateway.wait(timeout=10)

    def test_expired_token_is_refused_with_jwt_expired(self):
        session = sign_in(os.environ["DEVSTACK_DEMO_EMAIL"], os.environ["DEVSTACK_DEMO_PASSWORD"],
                          origin=self.origin)
        self.assertEqual(session["expires_in"], 1)
        time.sleep(2.1)
        for method, path, body in (("GET", "/rest/v1/users?select=id", None),
                                   ("POST", "/rest/v1/rpc/verify_admin_pin", {"p_pin": "1"})):
            reply = request(method, path, body, token=session["access_token"], origin=self.origin)
            self.assertEqual((reply.status, reply.json()),
                             (401, {"code": "PGRST301", "details": None, "hint": None,
                                    "message": "JWT expired"}))
        # The refresh token still works and yields a usable token.
        fresh = request("POST", "/auth/v1/token?grant_type=refresh_token",
                        {"refresh_token": session["refresh_token"]}, origin=self.origin)
        self.assertEqual(fresh.status, 200)
        reply = request("GET", "/rest/v1/users?select=email", token=fresh.json()["access_token"],
                        origin=self.origin)
        self.assertEqual(reply.json(), [{"email": os.environ["DEVSTACK_DEMO_EMAIL"]}])


if __name__ == "__main__":
    unittest.main()
