"""Access to the running stand-in for the backend tests: HTTP calls, sign-in, SQL fixtures."""

import base64
import hashlib
import hmac
import http.client
import json
import os
import socket
import subprocess
import time
import urllib.parse
import uuid
from dataclasses import dataclass, field

ORIGIN = os.environ["DEVSTACK_ORIGIN"]
ANON_KEY = os.environ["DEVSTACK_ANON_KEY"]
DB_URL = os.environ["DEVSTACK_DB_URL"]


@dataclass
class Reply:
    status: int
    text: str
    headers: dict = field(default_factory=dict)

    def json(self):
        return json.loads(self.text)


def request(method, path, body=None, token=None, apikey=ANON_KEY, prefer=None, origin=ORIGIN,
            raw_body=None, timeout=30):
    """One request; body is JSON-encoded (raw_body is sent as it is)."""
    parsed = urllib.parse.urlsplit(origin)
    connection = http.client.HTTPConnection(parsed.hostname, parsed.port, timeout=timeout)
    headers = {}
    if apikey is not None:
        headers["apikey"] = apikey
    if token is not None:
        headers["Authorization"] = "Bearer " + token
    if prefer is not None:
        headers["Prefer"] = prefer
    payload = raw_body
    if body is not None:
        payload = json.dumps(body, separators=(",", ":"))
    if payload is not None:
        headers["Content-Type"] = "application/json"
    try:
        connection.request(method, path, body=payload, headers=headers)
        response = connection.getresponse()
        return Reply(response.status, response.read().decode("utf-8"), dict(response.getheaders()))
    finally:
        connection.close()


def sql(statement, *args):
    """Runs SQL as the database superuser; returns the rows as lists of text (psql -At)."""
    command = ["psql", DB_URL, "-X", "-At", "-F", "\t", "-v", "ON_ERROR_STOP=1"]
    for index, value in enumerate(args):
        command += ["-v", f"a{index}={value}"]
    result = subprocess.run(command, input=statement, capture_output=True, text=True, check=True)
    return [line.split("\t") for line in result.stdout.splitlines() if line]


def sign_in(email, password, origin=ORIGIN):
    reply = request("POST", "/auth/v1/token?grant_type=password",
                    {"email": email, "password": password}, origin=origin)
    assert reply.status == 200, reply
    return reply.json()


@dataclass
class Employee:
    id: str
    email: str
    password: str
    token: str
    refresh_token: str


def new_employee(role="employee"):
    """A fresh employee (auth user and users row), signed in."""
    email = f"test-{uuid.uuid4().hex[:12]}@corvane.test"
    password = "pw-" + uuid.uuid4().hex
    user_id = sql("select devstack.create_user(:'a0', :'a1', 'Test Employee', :'a2')",
                  email, password, role)[0][0]
    session = sign_in(email, password)
    return Employee(user_id, email, password, session["access_token"], session["refresh_token"])


def new_session(employee, hostname=None, started_at="2026-12-15T08:00:00+00:00"):
    """Opens a work session for the employee through the gateway; returns its id."""
    session_id = str(uuid.uuid4())
    reply = request("POST", "/rest/v1/work_sessions", {
        "id": session_id, "user_id": employee.id,
        "computer_hostname": hostname or "host-" + uuid.uuid4().hex[:8],
        "ip_address": "192.168.1.20", "started_at": started_at,
    }, token=employee.token, prefer="resolution=merge-duplicates")
    assert reply.status == 201, reply
    return session_id


def service_role_key():
    """A project key for the service role (an administrator's key), signed with the secret."""
    def part(data):
        return base64.urlsafe_b64encode(data).rstrip(b"=").decode()
    signing_input = part(b'{"alg":"HS256","typ":"JWT"}') + "." + part(
        json.dumps({"iss": "supabase", "role": "service_role", "exp": 2081289600}).encode())
    signature = hmac.new(os.environ["DEVSTACK_JWT_SECRET"].encode(), signing_input.encode(),
                         hashlib.sha256).digest()
    return signing_input + "." + part(signature)


def quote(value):
    return urllib.parse.quote(value, safe="")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_gateway(**settings):
    """A second gateway on a free port against the same database, with other settings
    (DEVSTACK_... environment variables). Returns its origin and process; terminate it."""
    port = free_port()
    origin = f"http://127.0.0.1:{port}"
    env = dict(os.environ, DEVSTACK_PORT=str(port),
               DEVSTACK_DB_SOCKET_DIR=os.environ["DEVSTACK_SOCKET_DIR"], **settings)
    process = subprocess.Popen([os.environ["DEVSTACK_GATEWAY_BIN"]], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(200):
        try:
            if request("GET", "/auth/v1/health", origin=origin).status == 200:
                return origin, process
        except OSError:
            time.sleep(0.05)
    process.terminate()
    process.wait(timeout=10)
    raise AssertionError("the second gateway did not start")
