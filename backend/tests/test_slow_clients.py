"""Clients that hold connections without finishing a request (idle keep-alive connections,
bodies that never complete) do not keep others from being served, and a silent client is cut
off after the read timeout."""

import socket
import unittest
import urllib.parse

from stack import ANON_KEY, new_employee, request, start_gateway

BODY = b'{"p_pin":"000000"}'
HALF_SENT = (b"POST /rest/v1/rpc/verify_admin_pin HTTP/1.1\r\nHost: x\r\napikey: " +
             ANON_KEY.encode() + b"\r\nContent-Type: application/json\r\nContent-Length: " +
             str(len(BODY)).encode() + b"\r\n\r\n" + BODY[:9])


def status_of(connection):
    answer = b""
    while b"\r\n" not in answer:
        chunk = connection.recv(4096)
        if not chunk:
            return None
        answer += chunk
    return int(answer.split(b" ", 2)[1])


class HeldConnectionsTest(unittest.TestCase):
    def test_others_are_served_while_connections_are_held(self):
        # A gateway of its own with a long read timeout, so that no held connection is cut off
        # while the test runs, however slow the machine.
        origin, gateway = start_gateway(DEVSTACK_HTTP_READ_TIMEOUT="120")
        parts = urllib.parse.urlsplit(origin)
        address = (parts.hostname, parts.port)
        employee = new_employee()
        idle, half_sent = [], []
        try:
            for _ in range(40):
                s = socket.create_connection(address, timeout=60)
                s.sendall(b"GET /auth/v1/health HTTP/1.1\r\nHost: x\r\n\r\n")
                idle.append(s)
                s = socket.create_connection(address, timeout=60)
                s.sendall(HALF_SENT)
                half_sent.append(s)
            self.assertEqual(request("GET", "/auth/v1/health", origin=origin).status, 200)
            self.assertEqual(request("GET", "/rest/v1/users?select=id", token=employee.token,
                                     origin=origin).status, 200)
            # The held requests were still waiting: finished now, each gets its own answer
            # (the anonymous role may not check the PIN).
            for s in half_sent:
                s.sendall(BODY[9:])
            self.assertEqual({status_of(s) for s in half_sent}, {401})
            self.assertEqual({status_of(s) for s in idle}, {200})
        finally:
            for s in idle + half_sent:
                s.close()
            gateway.terminate()
            gateway.wait(timeout=10)


class ReadTimeoutTest(unittest.TestCase):
    def test_a_request_left_unfinished_is_answered_400_after_the_read_timeout(self):
        origin, gateway = start_gateway(DEVSTACK_HTTP_READ_TIMEOUT="1")
        try:
            parts = urllib.parse.urlsplit(origin)
            with socket.create_connection((parts.hostname, parts.port), timeout=15) as s:
                s.sendall(HALF_SENT)
                self.assertEqual(status_of(s), 400)
        finally:
            gateway.terminate()
            gateway.wait(timeout=10)


if __name__ == "__main__":
    unittest.main()
