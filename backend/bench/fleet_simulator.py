"""Fleet simulator: N agents' request pattern against the running stand-in, time compressed.

Each simulated agent signs in, looks up its open session, opens one, then every simulated minute
sends a heartbeat; app-focus events come about every 10 minutes, an idle and a lock period about
once an hour each, the token is refreshed every hour, and the session is closed at the end. A
compression of 60 plays a minute in a second. Reports sustained requests/s, latency per request
kind, errors, the CPU of the generator, the gateway and PostgreSQL, and the table plus index bytes
that the run added per agent-day (a working day: 480 heartbeats).

    DEVSTACK_ORIGIN, DEVSTACK_ANON_KEY, DEVSTACK_DB_URL and DEVSTACK_STATE_DIR, DEVSTACK_DATA_DIR
    come from the stand-in's env file (backend/bench/fleet run sources it).

`fleet_simulator.py backlog --mode before|after ...` runs the other scenario, a fleet coming back
from an outage with hours of queued rows each (fleet_backlog.py).
"""

import argparse
import asyncio
import json
import os
import random
import resource
import subprocess
import sys
import time
import uuid
from datetime import datetime, timedelta, timezone

import aiohttp

KINDS = ["sign_in", "refresh", "open_session_lookup", "session_insert", "heartbeat", "app_focus",
         "idle", "locked", "close"]
MERGE = "resolution=merge-duplicates"
PASSWORD = "Fleet-Agent-2026"
APPS = ["excel.exe", "outlook.exe", "chrome.exe", "teams.exe", "code.exe", "winword.exe"]


def psql(statement):
    result = subprocess.run(["psql", os.environ["DEVSTACK_DB_URL"], "-X", "-At", "-v",
                             "ON_ERROR_STOP=1", "-c", statement],
                            capture_output=True, text=True, check=True,
                            env=dict(os.environ, PGOPTIONS="-c client_min_messages=warning"))
    return result.stdout.strip()


def ensure_accounts(count):
    """fleet-agent-N@corvane.test for N < count; only the missing ones are created."""
    psql(f"""select devstack.create_user(format('fleet-agent-%s@corvane.test', n), '{PASSWORD}',
                                         format('Poste %s', n), 'employee')
             from generate_series(0, {count - 1}) n
             where not exists (select 1 from auth.users
                               where email = format('fleet-agent-%s@corvane.test', n))""")


def stored_bytes():
    return int(psql("""select coalesce(sum(pg_total_relation_size(t.relid)), 0)
                       from (select relid from pg_partition_tree('public.activity_heartbeats')
                             union all select relid from pg_partition_tree('public.activity_events')
                             union all select 'public.work_sessions'::regclass) t"""))


def process_cpu_seconds(pids):
    ticks = os.sysconf("SC_CLK_TCK")
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            # utime, stime, cutime, cstime (children that ended: PostgreSQL's backends)
            total += sum(int(value) for value in fields[11:15])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total / ticks


def postgres_pids():
    pid_file = os.path.join(os.environ["DEVSTACK_DATA_DIR"], "pgdata", "postmaster.pid")
    with open(pid_file) as f:
        postmaster = int(f.readline())
    children = subprocess.run(["pgrep", "-P", str(postmaster)], capture_output=True,
                              text=True).stdout.split()
    return [postmaster] + [int(pid) for pid in children]


def gateway_pids():
    try:
        with open(os.path.join(os.environ["DEVSTACK_STATE_DIR"], "gateway.pid")) as f:
            return [int(f.read().strip())]
    except (FileNotFoundError, ValueError):
        return []


def rfc3339(moment):
    return moment.isoformat(timespec="seconds")


class Fleet:
    def __init__(self, args):
        self.args = args
        self.origin = os.environ["DEVSTACK_ORIGIN"]
        self.key = os.environ["DEVSTACK_ANON_KEY"]
        self.minute = 60.0 / args.compression  # real seconds per simulated minute
        self.latencies = {kind: [] for kind in KINDS}
        self.errors = {}
        self.rng = random.Random(args.seed)

    async def call(self, http, kind, method, path, body=None, token=None, prefer=None):
        headers = {"apikey": self.key}
        if token:
            headers["Authorization"] = "Bearer " + token
        if body is not None:
            headers["Content-Type"] = "application/json"
        if prefer:
            headers["Prefer"] = prefer
        started = time.perf_counter()
        try:
            async with http.request(method, self.origin + path, headers=headers,
                                    data=None if body is None else json.dumps(body)) as reply:
                text = await reply.text()
                status = reply.status
        except (aiohttp.ClientError, asyncio.TimeoutError) as error:
            text, status = str(error), 0
        self.latencies[kind].append(time.perf_counter() - started)
        if not 200 <= status < 300:
            self.errors.setdefault(kind, []).append(f"{status} {text[:200]}")
            return None
        return json.loads(text) if text else None

    async def agent(self, http, number, clock_start):
        rng = random.Random(self.args.seed * 100003 + number)
        await asyncio.sleep(rng.random() * self.minute)  # agents start within one minute
        email = f"fleet-agent-{number}@corvane.test"
        host = f"POSTE-FLOTTE-{number:05d}"
        session = await self.call(http, "sign_in", "POST", "/auth/v1/token?grant_type=password",
                                  {"email": email, "password": PASSWORD})
        if not session:
            return
        token, refresh = session["access_token"], session["refresh_token"]
        user = session["user"]["id"]
        now = clock_start
        bound = (now - timedelta(hours=24)).strftime("%Y-%m-%dT%H:%M:%SZ")
        await self.call(http, "open_session_lookup", "GET",
                        f"/rest/v1/work_sessions?user_id=eq.{user}&computer_hostname=eq.{host}"
                        f"&ended_at=is.null&started_at=gt.{bound}"
                        "&select=id,started_at,computer_hostname&order=started_at.desc&limit=1",
                        token=token)
        session_id = str(uuid.uuid4())
        await self.call(http, "session_insert", "POST", "/rest/v1/work_sessions",
                        {"computer_hostname": host, "id": session_id, "ip_address": "10.20.0.7",
                         "started_at": rfc3339(now), "user_id": user}, token=token, prefer=MERGE)
        totals = {"app_focus": 0, "idle": 0, "locked": 0}
        focus_start = now
        for minute in range(1, self.args.minutes + 1):
            await asyncio.sleep(self.minute)
            now = clock_start + timedelta(minutes=minute)
            if minute % 60 == 0:
                session = await self.call(http, "refresh", "POST",
                                          "/auth/v1/token?grant_type=refresh_token",
                                          {"refresh_token": refresh})
                if session:
                    token, refresh = session["access_token"], session["refresh_token"]
            await self.call(http, "heartbeat", "POST", "/rest/v1/activity_heartbeats",
                            {"id": str(uuid.uuid4()), "keyboard_strokes_count": rng.randint(0, 400),
                             "mouse_movements_count": rng.randint(0, 900),
                             "recorded_at": rfc3339(now), "work_session_id": session_id},
                            token=token, prefer=MERGE)
            kind = None
            draw = rng.random()
            if draw < 1 / 10:
                kind = "app_focus"
            elif draw < 1 / 10 + 1 / 60:
                kind = "idle"
            elif draw < 1 / 10 + 2 / 60:
                kind = "locked"
            if kind:
                seconds = int((now - focus_start).total_seconds())
                await self.call(http, kind, "POST", "/rest/v1/activity_events",
                                {"app_name": rng.choice(APPS) if kind == "app_focus" else None,
                                 "duration_seconds": seconds, "ended_at": rfc3339(now),
                                 "event_type": kind, "id": str(uuid.uuid4()),
                                 "started_at": rfc3339(focus_start),
                                 "window_title": "Document" if kind == "app_focus" else None,
                                 "work_session_id": session_id}, token=token, prefer=MERGE)
                totals[kind] += seconds
                focus_start = now
        await self.call(http, "close", "PATCH", f"/rest/v1/work_sessions?id=eq.{session_id}",
                        {"ended_at": rfc3339(now), "total_active_seconds": totals["app_focus"],
                         "total_idle_seconds": totals["idle"],
                         "total_locked_seconds": totals["locked"]}, token=token)

    async def run(self):
        connector = aiohttp.TCPConnector(limit=self.args.connections)
        timeout = aiohttp.ClientTimeout(total=60)
        clock_start = datetime.now(timezone.utc).replace(microsecond=0)
        async with aiohttp.ClientSession(connector=connector, timeout=timeout) as http:
            await asyncio.gather(*(self.agent(http, n, clock_start)
                                   for n in range(self.args.agents)))


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))] if ordered else 0.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--agents", type=int, default=500)
    parser.add_argument("--compression", type=float, default=60.0,
                        help="simulated seconds per real second")
    parser.add_argument("--minutes", type=int, default=120, help="simulated minutes per agent")
    parser.add_argument("--connections", type=int, default=64,
                        help="HTTP connections the fleet shares (the gateway has 256 threads)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--json", help="also write the report as JSON to this file")
    parser.add_argument("--short", action="store_true",
                        help="3 agents, 70 simulated minutes at 1200x: checks that the simulator works")
    args = parser.parse_args()
    if args.short:
        args.agents, args.minutes, args.compression = 3, 70, 1200.0

    ensure_accounts(args.agents)
    # A run stopped half-way leaves sessions open, which would answer the next run's inserts 409.
    psql("update public.work_sessions set ended_at = started_at"
         " where computer_hostname like 'POSTE-FLOTTE-%' and ended_at is null")
    fleet = Fleet(args)
    bytes_before = stored_bytes()
    pg_before, gw_before = process_cpu_seconds(postgres_pids()), process_cpu_seconds(gateway_pids())
    own_before = resource.getrusage(resource.RUSAGE_SELF)
    wall_start = time.perf_counter()
    asyncio.run(fleet.run())
    wall = time.perf_counter() - wall_start
    own_after = resource.getrusage(resource.RUSAGE_SELF)
    pg_cpu = process_cpu_seconds(postgres_pids()) - pg_before
    gw_cpu = process_cpu_seconds(gateway_pids()) - gw_before
    own_cpu = (own_after.ru_utime - own_before.ru_utime) + (own_after.ru_stime - own_before.ru_stime)
    psql("checkpoint")
    added = stored_bytes() - bytes_before
    agent_days = args.agents * args.minutes / 480.0
    requests = sum(len(v) for v in fleet.latencies.values())
    report = {
        "agents": args.agents, "compression": args.compression,
        "simulated_minutes": args.minutes, "wall_seconds": round(wall, 2),
        "real_rate_equivalent_agents": round(args.agents * args.compression),
        "requests": requests, "requests_per_second": round(requests / wall, 1),
        # Below 1 the fleet fell behind its schedule: the requests came back too slowly.
        "pace": round((args.minutes + 1) * 60 / args.compression / wall, 2),
        "errors": sum(len(v) for v in fleet.errors.values()),
        "error_samples": {k: v[:3] for k, v in fleet.errors.items()},
        "latency_ms": {kind: {"count": len(v), "p50": round(percentile(v, 0.5) * 1000, 2),
                              "p99": round(percentile(v, 0.99) * 1000, 2)}
                       for kind, v in fleet.latencies.items()},
        "cpu_share_of_one_core": {"generator": round(own_cpu / wall, 3),
                                  "gateway": round(gw_cpu / wall, 3),
                                  "postgresql": round(pg_cpu / wall, 3)},
        "bytes_per_agent_day": round(added / agent_days) if agent_days else 0,
    }
    print(f"fleet: {args.agents} agents, {args.minutes} simulated minutes at {args.compression:g}x"
          f" ({report['real_rate_equivalent_agents']} agents at the real rate), {wall:.1f} s")
    print(f"  {requests} requests, {report['requests_per_second']} requests/s,"
          f" {report['errors']} errors, pace {report['pace']} (1: kept to the schedule)")
    print(f"  load average at the end: {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    for kind, stats in report["latency_ms"].items():
        print(f"  {kind:20} {stats['count']:7}  p50 {stats['p50']:8.2f} ms  p99 {stats['p99']:8.2f} ms")
    cpu = report["cpu_share_of_one_core"]
    print(f"  CPU (share of one core): generator {cpu['generator']:.2f}, gateway {cpu['gateway']:.2f},"
          f" PostgreSQL {cpu['postgresql']:.2f}")
    print(f"  table + index bytes per agent-day: {report['bytes_per_agent_day']}")
    for kind, samples in report["error_samples"].items():
        print(f"  errors in {kind}: {samples}")
    if args.json:
        with open(args.json, "w") as out:
            json.dump(report, out, indent=2)
    return 1 if report["errors"] else 0


if __name__ == "__main__":
    if sys.argv[1:2] == ["backlog"]:
        # A fleet back from an outage (fleet_backlog.py).
        from fleet_backlog import run as run_backlog
        sys.exit(run_backlog(sys.argv[2:]))
    sys.exit(main())
