"""corvane-headless.exe under Wine against the backend stand-in: signs the demo employee in,
starts monitoring, types into a Wine window so that the raw-input listener counts, and waits for
the heartbeats to reach PostgreSQL. Usage: headless_stack_check.py AGENT_EXE WORK_DIR"""
import json
import os
import queue
import subprocess
import sys
import threading
import time

agent_exe, work = sys.argv[1], sys.argv[2]
env = dict(os.environ)
env["CORVANE_TEST_BACKEND_ORIGIN"] = os.environ["DEVSTACK_ORIGIN"]
env["CORVANE_TEST_HEARTBEAT_MS"] = "3000"


def sql(statement: str) -> str:
    return subprocess.run(
        ["psql", os.environ["DEVSTACK_DB_URL"], "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1",
         "-c", statement],
        check=True, capture_output=True, text=True).stdout.strip()


def host(command: str) -> None:
    subprocess.run(command, shell=True, check=True, timeout=30)


agent = subprocess.Popen(["wine", agent_exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=open(os.path.join(work, "headless.err"), "w"), text=True,
                         encoding="utf-8", env=env)
answers: "queue.Queue[dict]" = queue.Queue()


def read_answers() -> None:
    for line in agent.stdout:
        line = line.strip()
        if line.startswith("{"):
            answers.put(json.loads(line))


threading.Thread(target=read_answers, daemon=True).start()
next_id = 0


def call(cmd: str, args: dict, timeout: float = 60) -> dict:
    global next_id
    next_id += 1
    agent.stdin.write(json.dumps({"id": next_id, "cmd": cmd, "args": args}) + "\n")
    agent.stdin.flush()
    end = time.time() + timeout
    while time.time() < end:
        try:
            answer = answers.get(timeout=1)
        except queue.Empty:
            continue
        if answer.get("id") == next_id:
            if "ok" not in answer:
                raise SystemExit(f"{cmd} failed: {answer}")
            return answer["ok"]
    raise SystemExit(f"{cmd}: no answer within {timeout} s")


notepad = None
started = sql("select now()")
try:
    session = call("login", {"email": os.environ["DEVSTACK_DEMO_EMAIL"],
                             "password": os.environ["DEVSTACK_DEMO_PASSWORD"]})
    token, user_id = session["access_token"], session["user"]["id"]
    print(f"signed in as {session['user']['email']}")
    info = call("start_monitoring", {"accessToken": token, "userId": user_id})
    session_id = info["session_id"]
    print(f"monitoring session {session_id} on {info['computer_hostname']}")

    # The syncer may adopt a session the backend already holds open for this user and host (409),
    # so the heartbeats are looked up by user and time rather than by the session created here.
    def recent_heartbeats(columns: str) -> str:
        return (f"select {columns} from public.activity_heartbeats h "
                "join public.work_sessions s on s.id = h.work_session_id "
                f"where s.user_id = '{user_id}' and h.recorded_at >= '{started}' "
                "and (h.keyboard_strokes_count > 0 or h.mouse_movements_count > 0)")

    # Wine delivers input only to Wine windows: type into one of another Wine program.
    notepad = subprocess.Popen(["wine", "notepad"], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, env=env)
    host("xdotool search --sync --name 'Notepad' windowactivate --sync")
    deadline = time.time() + 120
    count = "0"
    while time.time() < deadline:
        host("xdotool key --delay 30 a b c d e f g h && xdotool mousemove_relative 4 4 "
             "mousemove_relative -- -4 -4")
        time.sleep(3)
        count = sql(recent_heartbeats("count(*)"))
        if count != "0":
            break
    if count == "0":
        raise SystemExit("no heartbeat with input counts reached PostgreSQL within 120 s")
    row = sql(recent_heartbeats("max(h.keyboard_strokes_count), max(h.mouse_movements_count)"))
    print(f"heartbeats in PostgreSQL: {count} (largest keys|mouse counts: {row})")
    call("stop_monitoring", {"accessToken": token})
finally:
    if notepad is not None:
        notepad.kill()
    try:
        agent.stdin.close()
        agent.wait(timeout=60)
    except Exception:
        agent.kill()
