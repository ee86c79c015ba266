"""corvane-headless.exe under Wine through a company proxy named by machine policy: a forward proxy
(Debian's tinyproxy) on a loopback port, the ProxyServer policy value naming it, and the demo
employee's sign-in, which must pass through it (its log shows the request); get_agent_status names
the proxy and "policy". Then a proxy on the same port asks for Basic credentials the agent does not
have: the sign-in fails naming the proxy's refusal. Usage: headless_proxy_check.py AGENT_EXE WORK_DIR"""
import http.server
import json
import os
import queue
import socket
import subprocess
import sys
import threading
import time

agent_exe, work = sys.argv[1], sys.argv[2]
POLICY = r"HKLM\Software\Policies\Corvane\Duzorirod"
env = dict(os.environ)
# The backend by another name than the proxy's "127.0.0.1": Wine's WinHTTP sends a proxy the
# absolute URL only when the server's host name differs from the proxy's.
origin = os.environ["DEVSTACK_ORIGIN"].replace("//127.0.0.1:", "//localhost:")
env["CORVANE_TEST_BACKEND_ORIGIN"] = origin
# Only the policy may name the proxy here.
for name in ("http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
    env.pop(name, None)


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Proxy:
    def __init__(self, port: int, log: str):
        self.port, self.log, self.process = port, log, None

    def start(self) -> None:
        config = os.path.join(work, "tinyproxy.conf")
        with open(config, "w") as out:
            out.write(f"Port {self.port}\nListen 127.0.0.1\nTimeout 30\nLogLevel Connect\n"
                      "Allow 127.0.0.1\n")
        self.process = subprocess.Popen(["tinyproxy", "-d", "-c", config],
                                        stdout=open(self.log, "a"), stderr=subprocess.STDOUT)
        deadline = time.time() + 30
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                if self.process.poll() is not None:
                    break
                time.sleep(0.05)
        raise SystemExit(f"tinyproxy did not listen on {self.port}: {open(self.log).read()}")

    def stop(self) -> None:
        if self.process is not None:
            self.process.terminate()
            self.process.wait(timeout=30)
            self.process = None

    def requests(self) -> str:
        return open(self.log).read()


class AskForCredentials(http.server.BaseHTTPRequestHandler):
    """A proxy that wants Basic credentials. (tinyproxy's BasicAuth answers before reading a
    request's body and closes, which resets the connection under Wine before WinHTTP reads the
    answer; a company proxy reads the request first.)"""

    def _refuse(self):
        self.rfile.read(int(self.headers.get("Content-Length") or 0))
        self.send_response(407)
        self.send_header("Proxy-Authenticate", 'Basic realm="corp"')
        self.send_header("Content-Length", "0")
        self.end_headers()

    do_GET = do_POST = do_PATCH = do_CONNECT = _refuse

    def log_message(self, *args):
        pass


def reg(*args: str) -> None:
    subprocess.run(["wine", "reg", *args], check=True, capture_output=True, timeout=120, env=env)


class Agent:
    def __init__(self):
        self.process = subprocess.Popen(["wine", agent_exe], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE,
                                        stderr=open(os.path.join(work, "proxy-headless.err"), "a"),
                                        text=True, encoding="utf-8", env=env)
        self.answers: "queue.Queue[dict]" = queue.Queue()
        self.next_id = 0
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self) -> None:
        for line in self.process.stdout:
            line = line.strip()
            if line.startswith("{"):
                self.answers.put(json.loads(line))

    def call(self, cmd: str, args: dict, timeout: float = 120) -> dict:
        self.next_id += 1
        self.process.stdin.write(json.dumps({"id": self.next_id, "cmd": cmd, "args": args}) + "\n")
        self.process.stdin.flush()
        end = time.time() + timeout
        while time.time() < end:
            try:
                answer = self.answers.get(timeout=1)
            except queue.Empty:
                continue
            if answer.get("id") == self.next_id:
                return answer
        raise SystemExit(f"{cmd}: no answer within {timeout} s")

    def quit(self) -> None:
        try:
            self.process.stdin.close()
            self.process.wait(timeout=60)
        except Exception:
            self.process.kill()


credentials = {"email": os.environ["DEVSTACK_DEMO_EMAIL"],
               "password": os.environ["DEVSTACK_DEMO_PASSWORD"]}
proxy = Proxy(free_port(), os.path.join(work, "tinyproxy.log"))
token_request = f"POST {origin}/auth/v1/token"
failures = []
try:
    proxy.start()
    reg("add", POLICY, "/v", "ProxyServer", "/t", "REG_SZ", "/d", f"127.0.0.1:{proxy.port}", "/f")
    agent = Agent()
    try:
        login = agent.call("login", credentials)
        network = agent.call("get_agent_status", {}).get("ok", {}).get("network")
    finally:
        agent.quit()
    if "ok" not in login:
        failures.append(f"sign-in through the proxy failed: {login}")
    if token_request not in proxy.requests():
        failures.append(f"the proxy's log has no \"{token_request}\":\n{proxy.requests()}")
    expected = {"proxy": f"127.0.0.1:{proxy.port}", "source": "policy", "ca_file": None,
                "refused": []}
    if network != expected:
        failures.append(f"get_agent_status network: {network}, expected {expected}")
    print(f"signed in through the policy's proxy 127.0.0.1:{proxy.port}: {network}")

    proxy.stop()
    asking = http.server.ThreadingHTTPServer(("127.0.0.1", proxy.port), AskForCredentials)
    threading.Thread(target=asking.serve_forever, daemon=True).start()
    agent = Agent()
    try:
        refused = agent.call("login", credentials)
    finally:
        agent.quit()
        asking.shutdown()
        asking.server_close()
    if refused.get("err") != "Erreur réseau : Proxy refused the connection (HTTP 407)":
        failures.append(f"sign-in through a proxy that wants credentials: {refused}")
    print(f"a proxy that wants credentials: {refused.get('err')}")
finally:
    proxy.stop()
    subprocess.run(["wine", "reg", "delete", POLICY, "/v", "ProxyServer", "/f"],
                   capture_output=True, timeout=120, env=env)
if failures:
    raise SystemExit("\n".join(failures))
print("headless proxy check passed")
