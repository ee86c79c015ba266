"""Fleet back from an outage: N workstations, each holding a 4-hour backlog, released at the same
second beside M workstations sending live heartbeats.

Each backlog workstation plays the agent's syncer against the running stand-in, in one of two
deliveries:

  before  one row per request, up to 50 requests a pass, passes every 30 s on a fixed schedule
          starting at the release (the agent before batching)
  after   inserts of one table 50 rows to a request (same members, as the agent groups them), up
          to 50 requests a pass; the first pass anywhere in the first 30 s, each period +-10 %; a
          429 or 503 with Retry-After ends the pass and the next waits at least that long; an
          outage (no answer, 408, 429 or 5xx) ends at the first answer and the next pass starts
          anywhere in a period

A backlog is 4 hours of the simulator's live pattern: the open session's insert, a heartbeat a
minute, an app-focus event about every 10 minutes, an idle and a lock period about once an hour.
Every workstation signs in before the release (their tokens survived the outage), so sign-in is
not measured. The live workstations (already in their sessions) send a heartbeat every simulated
minute at `--live-compression`, one row per request, as a live agent with an empty queue does.

Reports the time until every backlog is delivered, requests per delivered row, the gateway's and
PostgreSQL's CPU during the drain, and the live heartbeats' p50/p99 latency and error rate during
the drain. `--max-seconds` ends a drain that takes longer; the rows still queued are reported and
the time to deliver them is projected from the rate of the run.
"""

import argparse
import asyncio
import json
import os
import random
import time
import uuid
from datetime import datetime, timedelta, timezone

import aiohttp

from fleet_simulator import (APPS, MERGE, PASSWORD, gateway_pids, percentile, postgres_pids,
                             process_cpu_seconds, psql, rfc3339)

REQUESTS_PER_PASS = 50
ROWS_PER_REQUEST = 50
MAX_RETRY_AFTER = 600.0
UNREACHABLE = {0, 408, 429} | set(range(500, 600))


def ensure_accounts(prefix, count):
    psql(f"""select devstack.create_user(format('{prefix}-%s@corvane.test', n), '{PASSWORD}',
                                         format('Poste %s', n), 'employee')
             from generate_series(0, {count - 1}) n
             where not exists (select 1 from auth.users
                               where email = format('{prefix}-%s@corvane.test', n))""")


def backlog_rows(rng, user, host, hours, now):
    """The rows an agent queues in `hours` offline, in the syncer's delivery order."""
    start = now - timedelta(hours=hours)
    session = str(uuid.uuid4())
    rows = [("work_sessions", {"computer_hostname": host, "id": session,
                               "ip_address": "10.20.0.7", "started_at": rfc3339(start),
                               "user_id": user})]
    events, beats = [], []
    focus_start = start
    for minute in range(1, int(hours * 60) + 1):
        moment = start + timedelta(minutes=minute)
        beats.append(("activity_heartbeats",
                      {"id": str(uuid.uuid4()), "keyboard_strokes_count": rng.randint(0, 400),
                       "mouse_movements_count": rng.randint(0, 900),
                       "recorded_at": rfc3339(moment), "work_session_id": session}))
        draw = rng.random()
        kind = ("app_focus" if draw < 1 / 10 else "idle" if draw < 1 / 10 + 1 / 60
                else "locked" if draw < 1 / 10 + 2 / 60 else None)
        if kind:
            # As the agent writes them: an idle or locked period names no application.
            event = {"duration_seconds": int((moment - focus_start).total_seconds()),
                     "ended_at": rfc3339(moment), "event_type": kind,
                     "id": str(uuid.uuid4()), "started_at": rfc3339(focus_start),
                     "work_session_id": session}
            if kind == "app_focus":
                event.update(app_name=rng.choice(APPS), window_title="Document")
            events.append(("activity_events", event))
            focus_start = moment
    return rows + events + beats


def retry_after_seconds(value):
    try:
        return max(0.0, float(int(value.strip())))
    except (AttributeError, ValueError):
        return None


class Drain:
    def __init__(self, args):
        self.args = args
        self.origin = os.environ["DEVSTACK_ORIGIN"]
        self.key = os.environ["DEVSTACK_ANON_KEY"]
        self.requests = 0
        self.delivered = 0
        self.queued = 0
        self.backlog_errors = {}
        self.shed = 0
        self.live_latencies = []
        self.live_errors = []
        self.last_delivery = None
        self.release = None
        self.done = asyncio.Event()
        self.remaining_agents = args.agents

    def headers(self, token, prefer=None, body=True):
        headers = {"apikey": self.key, "Authorization": "Bearer " + token}
        if body:
            headers["Content-Type"] = "application/json"
        if prefer:
            headers["Prefer"] = prefer
        return headers

    async def post(self, http, table, body, token):
        """Status and Retry-After of one insert; status 0 when nothing was answered."""
        try:
            async with http.post(f"{self.origin}/rest/v1/{table}", data=json.dumps(body),
                                 headers=self.headers(token, MERGE)) as reply:
                await reply.read()
                return reply.status, reply.headers.get("Retry-After")
        except (aiohttp.ClientError, asyncio.TimeoutError):
            return 0, None

    async def sign_in(self, http, email):
        async with http.post(f"{self.origin}/auth/v1/token?grant_type=password",
                             json={"email": email, "password": PASSWORD},
                             headers={"apikey": self.key}) as reply:
            body = await reply.json()
            return body["access_token"], body["user"]["id"]

    async def backlog_agent(self, http, number, token, rows, rng):
        mode = self.args.mode
        queue = list(rows)
        period = self.args.period
        next_due = self.release + (rng.random() * period if mode == "after" else 0.0)
        outage = False
        while queue:
            await asyncio.sleep(max(0.0, next_due - time.monotonic()))
            left = REQUESTS_PER_PASS
            spread, rest, stopped = False, None, False
            while queue and left > 0 and not stopped:
                table, first = queue[0]
                taken = [0]
                if mode == "after":
                    # As the agent groups them: the inserts of the table with the same members,
                    # passing over those with others.
                    keys = first.keys()
                    for position in range(1, len(queue)):
                        if queue[position][0] != table or len(taken) == ROWS_PER_REQUEST:
                            break
                        if queue[position][1].keys() == keys:
                            taken.append(position)
                count = len(taken)
                body = first if count == 1 else [queue[p][1] for p in taken]
                status, retry_after = await self.post(http, table, body, token)
                left -= 1
                self.requests += 1
                if 200 <= status < 300:
                    for position in reversed(taken):
                        del queue[position]
                    self.delivered += count
                    self.last_delivery = time.monotonic()
                    if mode == "after" and outage:
                        outage, spread, stopped = False, True, True
                elif status in UNREACHABLE:
                    if status == 429:
                        self.shed += 1
                    stopped = True
                    outage = True
                    if mode == "after" and status in (429, 503):
                        rest = retry_after_seconds(retry_after)
                else:
                    # Refused: no such refusal is expected here; the row is set aside as the
                    # agent would after its attempts, and counted.
                    self.backlog_errors.setdefault(status, 0)
                    self.backlog_errors[status] += 1
                    for position in reversed(taken):
                        del queue[position]
            if mode == "before":
                # The fixed schedule: the next tick a period after the last one, at once when
                # the pass overran it.
                next_due = max(next_due + period, time.monotonic())
            else:
                wait = rng.random() * period if spread else period * (0.9 + 0.2 * rng.random())
                if rest is not None:
                    wait = max(wait, min(rest, MAX_RETRY_AFTER))
                next_due = time.monotonic() + wait
        self.remaining_agents -= 1
        if self.remaining_agents == 0:
            self.done.set()

    async def live_agent(self, http, number, token, session, rng):
        minute = 60.0 / self.args.live_compression
        await asyncio.sleep(rng.random() * minute)
        recorded = datetime.now(timezone.utc).replace(microsecond=0)
        while not self.done.is_set():
            recorded += timedelta(minutes=1)
            body = {"id": str(uuid.uuid4()), "keyboard_strokes_count": rng.randint(0, 400),
                    "mouse_movements_count": rng.randint(0, 900),
                    "recorded_at": rfc3339(recorded), "work_session_id": session}
            started = time.monotonic()
            status, _ = await self.post(http, "activity_heartbeats", body, token)
            if self.release is not None and started >= self.release:
                self.live_latencies.append(time.monotonic() - started)
                if not 200 <= status < 300:
                    self.live_errors.append(status)
            try:
                await asyncio.wait_for(self.done.wait(), timeout=minute)
            except asyncio.TimeoutError:
                pass

    async def run(self):
        args = self.args
        timeout = aiohttp.ClientTimeout(total=120)
        backlog_http = aiohttp.ClientSession(
            connector=aiohttp.TCPConnector(limit=args.connections), timeout=timeout)
        live_http = aiohttp.ClientSession(
            connector=aiohttp.TCPConnector(limit=args.live_connections), timeout=timeout)
        async with backlog_http, live_http:
            # Set-up, not measured: tokens, the live sessions, the backlogs.
            sem = asyncio.Semaphore(16)

            async def signed(email):
                async with sem:
                    return await self.sign_in(backlog_http, email)

            backlog_tokens = await asyncio.gather(
                *(signed(f"fleet-backlog-{n}@corvane.test") for n in range(args.agents)))
            live_tokens = await asyncio.gather(
                *(signed(f"fleet-agent-{n}@corvane.test") for n in range(args.live)))
            now = datetime.now(timezone.utc).replace(microsecond=0)
            live_sessions = []
            for n, (token, user) in enumerate(live_tokens):
                session = str(uuid.uuid4())
                status, _ = await self.post(
                    live_http, "work_sessions",
                    {"computer_hostname": f"POSTE-FLOTTE-{n:05d}", "id": session,
                     "started_at": rfc3339(now), "user_id": user}, token)
                if not 200 <= status < 300:
                    raise SystemExit(f"live session insert answered {status}")
                live_sessions.append(session)
            rng = random.Random(args.seed)
            backlogs = [backlog_rows(rng, user, f"POSTE-RETOUR-{n:05d}", args.hours, now)
                        for n, (_, user) in enumerate(backlog_tokens)]
            self.queued = sum(len(rows) for rows in backlogs)

            live = [asyncio.create_task(self.live_agent(live_http, n, token, live_sessions[n],
                                                        random.Random(args.seed * 7919 + n)))
                    for n, (token, _) in enumerate(live_tokens)]
            await asyncio.sleep(60.0 / args.live_compression)  # the live traffic settles
            pg_before = process_cpu_seconds(postgres_pids())
            gw_before = process_cpu_seconds(gateway_pids())
            self.release = time.monotonic()
            agents = [asyncio.create_task(self.backlog_agent(
                backlog_http, n, token, backlogs[n], random.Random(args.seed * 104729 + n)))
                for n, (token, _) in enumerate(backlog_tokens)]
            try:
                await asyncio.wait_for(self.done.wait(), timeout=args.max_seconds)
            except asyncio.TimeoutError:
                pass
            ended = time.monotonic()
            self.done.set()
            self.pg_cpu = process_cpu_seconds(postgres_pids()) - pg_before
            self.gw_cpu = process_cpu_seconds(gateway_pids()) - gw_before
            self.window = ended - self.release
            for task in agents:
                task.cancel()
            await asyncio.gather(*agents, *live, return_exceptions=True)
            # The live sessions close, so that the next run opens them again.
            psql("update public.work_sessions set ended_at = now() where computer_hostname"
                 " like 'POSTE-%' and ended_at is null")


def run(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--mode", choices=["before", "after"], required=True)
    parser.add_argument("--agents", type=int, default=500, help="workstations with a backlog")
    parser.add_argument("--hours", type=float, default=4.0, help="hours of backlog each")
    parser.add_argument("--live", type=int, default=200, help="workstations sending live heartbeats")
    parser.add_argument("--live-compression", type=float, default=60.0,
                        help="the live workstations' simulated seconds per real second")
    parser.add_argument("--connections", type=int, default=192,
                        help="HTTP connections of the backlog workstations (the gateway has 256)")
    parser.add_argument("--live-connections", type=int, default=32)
    parser.add_argument("--period", type=float, default=30.0, help="the syncer's period, seconds")
    parser.add_argument("--max-seconds", type=float, default=600.0)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--json", help="also write the report as JSON to this file")
    parser.add_argument("--short", action="store_true",
                        help="10 workstations with 20 minutes each beside 5 live ones at "
                             "600x, 1 s passes: checks that the scenario works, in seconds")
    args = parser.parse_args(argv)
    if args.short:
        args.agents, args.hours, args.live, args.max_seconds = 10, 1 / 3, 5, 60.0
        # A drain of a second or so: the live heartbeats come every 0.1 s, so that some fall in it.
        args.period, args.live_compression = 1.0, 600.0

    ensure_accounts("fleet-backlog", args.agents)
    ensure_accounts("fleet-agent", args.live)
    psql("update public.work_sessions set ended_at = started_at"
         " where computer_hostname like 'POSTE-%' and ended_at is null")
    drain = Drain(args)
    asyncio.run(drain.run())

    left = drain.queued - drain.delivered
    drained = left == 0
    elapsed = (drain.last_delivery - drain.release) if drained else drain.window
    rate = drain.delivered / drain.window if drain.window else 0.0
    report = {
        "mode": args.mode, "backlog_workstations": args.agents, "hours": args.hours,
        "live_workstations": args.live, "live_compression": args.live_compression,
        "live_equivalent_workstations": round(args.live * args.live_compression),
        "rows_queued": drain.queued, "rows_delivered": drain.delivered, "rows_left": left,
        "drained": drained, "drain_seconds": round(elapsed, 1),
        "projected_drain_seconds": round(drain.queued / rate, 1) if rate else None,
        "backlog_requests": drain.requests,
        "requests_per_delivered_row": round(drain.requests / drain.delivered, 4)
        if drain.delivered else None,
        "backlog_refusals": drain.backlog_errors,
        "backlog_requests_shed": drain.shed,
        "cpu_share_of_one_core": {"gateway": round(drain.gw_cpu / drain.window, 3),
                                  "postgresql": round(drain.pg_cpu / drain.window, 3)},
        "live_heartbeats": len(drain.live_latencies),
        "live_p50_ms": round(percentile(drain.live_latencies, 0.5) * 1000, 1),
        "live_p99_ms": round(percentile(drain.live_latencies, 0.99) * 1000, 1),
        "live_error_rate": round(len(drain.live_errors) / len(drain.live_latencies), 4)
        if drain.live_latencies else None,
        "live_error_statuses": sorted(set(drain.live_errors)),
    }
    print(f"backlog {args.mode}: {args.agents} workstations x {args.hours:g} h"
          f" ({drain.queued} rows) beside {args.live} live at {args.live_compression:g}x")
    print(f"  {'drained' if drained else 'NOT drained'} in {report['drain_seconds']} s"
          f" ({drain.delivered} rows delivered, {left} left;"
          f" projected {report['projected_drain_seconds']} s for all)")
    print(f"  {drain.requests} requests, {report['requests_per_delivered_row']} per delivered row,"
          f" refusals {drain.backlog_errors or 'none'}, shed (429) {drain.shed}")
    cpu = report["cpu_share_of_one_core"]
    print(f"  CPU (share of one core): gateway {cpu['gateway']:.2f},"
          f" PostgreSQL {cpu['postgresql']:.2f}")
    print(f"  live heartbeats during the drain: {report['live_heartbeats']},"
          f" p50 {report['live_p50_ms']} ms, p99 {report['live_p99_ms']} ms,"
          f" error rate {report['live_error_rate']} {report['live_error_statuses']}")
    print(f"  load average at the end: {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    if args.json:
        with open(args.json, "w") as out:
            json.dump(report, out, indent=2)
    return 0 if drained and not drain.backlog_errors else 1
