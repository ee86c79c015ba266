"""Malformed and hostile requests: every one is answered with a client error, none takes the
gateway down. A seeded generator mutates valid requests in every part (method, path, query
string, headers, body); BACKEND_FUZZ_SEED repeats a run, BACKEND_FUZZ_CASES sets its length."""

import http.client
import json
import os
import random
import socket
import unittest
import urllib.parse
import uuid

from stack import ANON_KEY, ORIGIN, new_employee, new_session, request

ADDRESS = (urllib.parse.urlsplit(ORIGIN).hostname, urllib.parse.urlsplit(ORIGIN).port)


def raw_exchange(data, timeout=15):
    """Sends bytes as they are; returns the answer's status (None when the gateway closed the
    connection without answering) and body. An answer to a request line the server cannot read
    leaves the connection open, so the answer is read by its length, not to the end."""
    with socket.create_connection(ADDRESS, timeout=timeout) as s:
        s.sendall(data)
        method = data.split(b" ", 1)[0].decode("latin-1")
        response = http.client.HTTPResponse(s, method=method)
        try:
            response.begin()
        except http.client.RemoteDisconnected:
            return None, b""
        return response.status, response.read()


def http_request(method, target, headers, body):
    lines = [method + b" " + target + b" HTTP/1.1", b"Host: 127.0.0.1", b"Connection: close"]
    lines += [name + b": " + value for name, value in headers]
    if body is not None:
        lines.append(b"Content-Length: " + str(len(body)).encode())
    return b"\r\n".join(lines) + b"\r\n\r\n" + (body or b"")


def gateway_pid():
    with open(os.path.join(os.environ["DEVSTACK_STATE_DIR"], "gateway.pid")) as f:
        return f.read().strip()


def nested(depth, inner="1"):
    return "[" * depth + inner + "]" * depth


class DeepNestingTest(unittest.TestCase):
    def test_deeply_nested_bodies_are_refused_and_the_gateway_stays_up(self):
        employee = new_employee()
        session_id = new_session(employee)
        pid = gateway_pid()
        deep = nested(100_000)
        cases = [
            ("POST", "/rest/v1/rpc/verify_admin_pin", '{"p_pin":' + deep + "}", employee.token),
            ("POST", "/rest/v1/rpc/verify_admin_pin", '{"p_pin":' + deep + "}", None),
            ("POST", "/rest/v1/activity_heartbeats", deep, employee.token),
            ("POST", "/rest/v1/activity_heartbeats",
             '[{"id":"' + str(uuid.uuid4()) + '","work_session_id":' + deep + "}]", employee.token),
            ("PATCH", f"/rest/v1/work_sessions?id=eq.{session_id}",
             '{"ip_address":' + deep + "}", employee.token),
        ]
        for method, path, body, token in cases:
            reply = request(method, path, raw_body=body, token=token)
            self.assertEqual((reply.status, reply.json()["code"]), (400, "PGRST102"), path)
        reply = request("POST", "/auth/v1/token?grant_type=password",
                        raw_body='{"email":' + deep + "}")
        self.assertEqual((reply.status, reply.json()["error_code"]), (400, "bad_json"))
        self.assertEqual(request("GET", "/auth/v1/health").status, 200)
        self.assertEqual(gateway_pid(), pid)

    def test_nesting_up_to_the_limit_is_parsed(self):
        employee = new_employee()
        # 32 levels with the argument object: parsed, and the function gets the array as text.
        reply = request("POST", "/rest/v1/rpc/verify_admin_pin",
                        raw_body='{"p_pin":' + nested(31) + "}", token=employee.token)
        self.assertEqual((reply.status, reply.text), (200, "false"))
        reply = request("POST", "/rest/v1/rpc/verify_admin_pin",
                        raw_body='{"p_pin":' + nested(32) + "}", token=employee.token)
        self.assertEqual((reply.status, reply.json()["code"]), (400, "PGRST102"))


class OddBytesTest(unittest.TestCase):
    def test_invalid_utf8_and_zero_bytes_are_client_errors(self):
        employee = new_employee()
        auth = [(b"apikey", ANON_KEY.encode()), (b"Authorization",
                                                 b"Bearer " + employee.token.encode())]
        cases = [
            (b"GET", b"/rest/v1/caf%E9", auth, None, 404),
            (b"POST", b"/rest/v1/rpc/%FF%FE", auth, b"{}", 404),
            (b"GET", b"/rest/v1/work_sessions?computer_hostname=eq.a%00b", auth, None, 400),
            (b"GET", b"/rest/v1/work_sessions?computer_hostname=eq.%C3%28", auth, None, 400),
            (b"POST", b"/rest/v1/rpc/verify_admin_pin", auth,
             b'{"p_pin":"482915\\u0000"}', 400),
            (b"POST", b"/rest/v1/rpc/verify_admin_pin", auth, b'{"p_pin":"\xff"}', 400),
            (b"POST", b"/auth/v1/token?grant_type=password", auth[:1],
             b'{"email":"a@b.c\\u0000","password":"x"}', 400),
            (b"POST", b"/auth/v1/logout?scope=%FF", auth, b"", 400),
        ]
        for method, target, headers, body, status in cases:
            answer, text = raw_exchange(http_request(method, target, headers, body))
            self.assertEqual(answer, status, target)
            json.loads(text.decode("utf-8"))  # the error body stays valid JSON and UTF-8
        # A JWT header with a non-text algorithm is a refused token, not a server error.
        forged = "eyJhbGciOjF9." + ANON_KEY.split(".", 1)[1]
        self.assertEqual(request("GET", "/rest/v1/users", apikey=forged).status, 401)


class RequestFuzzTest(unittest.TestCase):
    """Valid requests of every route, mutated at random."""

    INTERESTING = [b"", b"0", b"-1", b"9223372036854775808", b"1e999", b"null", b"true", b"[]",
                   b"{}", b'"', b"\\", b"'", b"%", b"%00", b"%zz", b"\x00", b"\xff\xfe",
                   b"\xc3\x28", b"not.", b"eq.", b"is.", b".", b",", b"*", b"(", b")",
                   b"\xe2\x80\x8b", "é".encode(), b"A" * 5000, b"[" * 200, b"{\"a\":" * 50,
                   b"\\u0000", b"\\ud800", b"\r", b"\n", b" "]

    @classmethod
    def setUpClass(cls):
        cls.employee = new_employee()
        cls.session_id = new_session(cls.employee)
        cls.seed = int(os.environ.get("BACKEND_FUZZ_SEED", random.randrange(1 << 30)))
        cls.cases = int(os.environ.get("BACKEND_FUZZ_CASES", "500"))

    def templates(self):
        sid = self.session_id
        event = json.dumps({"id": str(uuid.uuid4()), "work_session_id": sid,
                            "event_type": "app_focus", "app_name": "code",
                            "window_title": "Fenêtre", "started_at": "2026-12-15T08:00:00+00:00",
                            "ended_at": "2026-12-15T08:00:05+00:00", "duration_seconds": 5})
        beat = json.dumps([{"id": str(uuid.uuid4()), "work_session_id": sid,
                            "recorded_at": "2026-12-15T08:01:00+00:00",
                            "mouse_movements_count": 3, "keyboard_strokes_count": 4}])
        return [
            (b"GET", f"/rest/v1/work_sessions?user_id=eq.{self.employee.id}&ended_at=is.null"
             "&select=id,started_at&order=started_at.desc.nullslast&limit=1&offset=0", None),
            (b"GET", f"/rest/v1/activity_events?work_session_id=eq.{sid}&started_at=gte.2026-12-15"
             "&duration_seconds=not.lt.3&select=*", None),
            (b"HEAD", "/rest/v1/monitoring_policies?select=id&document_type=neq.policy", None),
            (b"POST", "/rest/v1/activity_events?select=id,duration_seconds", event),
            (b"POST", "/rest/v1/activity_heartbeats", beat),
            (b"PATCH", f"/rest/v1/work_sessions?id=eq.{sid}", '{"ip_address":"10.0.0.9"}'),
            (b"POST", "/rest/v1/rpc/compute_session_aggregates", json.dumps({"p_session_id": sid})),
            (b"POST", "/rest/v1/rpc/verify_admin_pin", '{"p_pin":"000000"}'),
            (b"POST", "/auth/v1/token?grant_type=password",
             json.dumps({"email": "nobody@corvane.test", "password": "x"})),
            (b"POST", "/auth/v1/token?grant_type=refresh_token", '{"refresh_token":"abc"}'),
            (b"GET", "/auth/v1/user", None),
            (b"GET", "/auth/v1/health", None),
        ]

    def mutate(self, rng, data):
        for _ in range(rng.randint(1, 3)):
            choice = rng.random()
            at = rng.randint(0, len(data))
            if choice < 0.3 and data:
                at = rng.randrange(len(data))
                data = data[:at] + bytes([rng.randrange(256)]) + data[at + 1:]
            elif choice < 0.6:
                data = data[:at] + rng.choice(self.INTERESTING) + data[at:]
            elif choice < 0.8:
                data = data[:at] + data[at + rng.randint(1, 20):]
            else:
                end = rng.randint(at, len(data))
                data = data[:at] + data[at:end] * rng.randint(2, 5) + data[end:]
        return data

    def headers(self, rng):
        token = self.employee.token.encode()
        headers = [(b"apikey", ANON_KEY.encode()), (b"Authorization", b"Bearer " + token),
                   (b"Content-Type", b"application/json")]
        extras = [(b"Prefer", b"return=representation,resolution=merge-duplicates"),
                  (b"Prefer", b"count=exact"), (b"Accept", b"application/vnd.pgrst.object+json"),
                  (b"Range", b"0-3"), (b"Accept-Profile", b"public"),
                  (b"X-Client-Info", b"fuzz")]
        headers += rng.sample(extras, rng.randint(0, 3))
        if rng.random() < 0.5:
            index = rng.randrange(len(headers))
            name, value = headers[index]
            headers[index] = (name, self.mutate(rng, value).replace(b"\r", b"").replace(b"\n", b""))
        if rng.random() < 0.1:
            headers = [h for h in headers if h[0] not in (b"apikey", b"Authorization")]
        return headers

    def test_mutated_requests_get_no_server_error(self):
        rng = random.Random(self.seed)
        pid = gateway_pid()
        templates = self.templates()
        failures = []
        for case in range(self.cases):
            method, target, body = rng.choice(templates)
            target = target.encode()
            body = body.encode() if body is not None else None
            part = rng.random()
            if part < 0.1:
                method = self.mutate(rng, method).replace(b" ", b"").replace(b"\r", b"") or b"GET"
                method = method.replace(b"\n", b"")
            elif part < 0.5:
                target = self.mutate(rng, target)
                target = bytes(b for b in target if b > 0x20 and b != 0x7f) or b"/"
            elif body is not None and part < 0.9:
                body = self.mutate(rng, body)
            headers = self.headers(rng)
            data = http_request(method, target, headers, body)
            status, text = raw_exchange(data)
            if status is None or status >= 500:
                failures.append((case, status, data[:300], text[:200]))
        self.assertEqual(failures, [], f"seed {self.seed}")
        self.assertEqual(request("GET", "/auth/v1/health").status, 200)
        self.assertEqual(gateway_pid(), pid, f"seed {self.seed}")


if __name__ == "__main__":
    unittest.main()
