"""Health-check latency of the gateway while other clients hold connections without finishing a
request: idle keep-alive connections, and requests whose body never completes. Prints each
median next to the baseline (no other connection open) and the ratio.

Usage: idle_connections_bench.py [--holders N] [--rounds N]   (origin from DEVSTACK_ORIGIN)
"""

import argparse
import os
import socket
import statistics
import time
import urllib.parse

ORIGIN = urllib.parse.urlsplit(os.environ.get("DEVSTACK_ORIGIN", "http://127.0.0.1:54321"))
ADDRESS = (ORIGIN.hostname, ORIGIN.port)
KEY = os.environ.get("DEVSTACK_ANON_KEY", "")


def health_seconds():
    start = time.perf_counter()
    with socket.create_connection(ADDRESS, timeout=60) as s:
        s.sendall(b"GET /auth/v1/health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        while s.recv(65536):
            pass
    return time.perf_counter() - start


def idle_keep_alive():
    s = socket.create_connection(ADDRESS, timeout=60)
    # Answered when a worker takes it; the connection then stays open and says nothing more.
    s.sendall(b"GET /auth/v1/health HTTP/1.1\r\nHost: x\r\n\r\n")
    return s


def half_sent_body():
    s = socket.create_connection(ADDRESS, timeout=60)
    s.sendall(b"POST /rest/v1/rpc/verify_admin_pin HTTP/1.1\r\nHost: x\r\napikey: " +
              KEY.encode() + b"\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n"
              b'{"p_pin":')
    return s


def measure(make_holder, holders, rounds):
    samples = []
    for _ in range(rounds):
        held = [make_holder() for _ in range(holders)] if make_holder else []
        time.sleep(0.2)
        samples.append(health_seconds())
        for s in held:
            s.close()
    return statistics.median(samples)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--holders", type=int, default=10)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    baseline = measure(None, 0, args.rounds)
    print(f"baseline (no other connection)       {baseline * 1000:9.1f} ms")
    for name, holder in (("idle keep-alive connections", idle_keep_alive),
                         ("half-sent request bodies", half_sent_body)):
        seconds = measure(holder, args.holders, args.rounds)
        print(f"{args.holders:3d} {name:32s} {seconds * 1000:9.1f} ms  "
              f"ratio {seconds / baseline:8.1f}")


if __name__ == "__main__":
    main()
