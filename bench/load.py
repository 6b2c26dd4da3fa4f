#!/usr/bin/env python3
"""Load runs of zorv-host over HTTP, each printed as a few lines of figures.

  downloads  N games asked for download at once against the simulated server
             with small replays: every record must reach a final state, every
             game's published states must come in order, no request may fail;
             prints the time and zorv-host's resident size (idle, peak).
  clients    C concurrent clients calling a plug-in GET route, and the same
             against a static route of the same HTTP server library: every
             call answered; prints requests per second and latency p50/p99.
  slowstream downloads and GET clients together, once alone and once beside
             an event-stream client that reads nothing: the stuck client must
             not slow the downloads or the others' answers.

Usage: bench/load.py [--build build] [downloads|clients|slowstream|all] [options]
"""
import argparse
import http.client
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from report import start_static, start_zorv, vm_hwm  # noqa: E402

FINAL = {"watch", "retryDownload", "lost", "missingOrExpired", "incompatible", "unsupported",
         "error"}
PREFIX = "/pex-replays/v1/metadata/"


def rss(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) * 1024
    return 0


def rank(state, progress):
    """Where a state stands on a download's road; a game's ranks never go down."""
    if state in FINAL:
        return 4
    if state == "downloading":
        return 3 if progress == 100 else 2
    return {"download": 0, "checking": 0, "found": 1}.get(state, 0)


class EventLog:
    """Reads zorv-host's event stream on a thread and keeps each game's states in order."""

    def __init__(self, port, token):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.sendall(f"GET /events HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                          f"Authorization: Bearer {token}\r\n\r\n".encode())
        self.states = {}  # game -> [(state, progress)]
        self.events = 0
        self.closed = False
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        try:
            self._read_events()
        except OSError:
            pass  # the stream was shut
        except ValueError as error:  # a message that is not JSON: say so, do not hide it
            print(f"load: the event stream broke: {error}", file=sys.stderr)
        self.closed = True

    def _read_events(self):
        stream = self.sock.makefile("rb")
        chunked = False
        for line in stream:  # the answer's head
            if line in (b"\r\n", b"\n"):
                break
            if line.lower().startswith(b"transfer-encoding:") and b"chunked" in line.lower():
                chunked = True
        # A message may span two chunks: lines are cut from the joined body.
        pending = b""
        for block in self._body(stream, chunked):
            pending += block
            *lines, pending = pending.split(b"\n")
            for raw in lines:
                if raw.startswith(b"data: "):
                    self._take(json.loads(raw[6:]))

    @staticmethod
    def _body(stream, chunked):
        if not chunked:
            yield from iter(lambda: stream.read1(65536), b"")
            return
        while True:
            line = stream.readline()
            if not line.strip():  # the connection ended (closed by this side)
                return
            size = int(line.split(b";")[0], 16)
            if size == 0:
                return
            yield stream.read(size)
            stream.readline()  # the chunk's CRLF

    def _take(self, event):
        uri, data = event.get("uri", ""), event.get("data")
        if not uri.startswith(PREFIX) or not isinstance(data, dict):
            return
        with self.lock:
            self.events += 1
            self.states.setdefault(int(uri[len(PREFIX):]), []).append(
                (data.get("state"), data.get("downloadProgress")))

    def final_states(self, games):
        with self.lock:
            return {g: self.states[g][-1][0] for g in games
                    if g in self.states and self.states[g][-1][0] in FINAL}

    def out_of_order(self):
        with self.lock:
            return [g for g, seq in self.states.items()
                    if any(rank(*b) < rank(*a) for a, b in zip(seq, seq[1:]))]

    def close(self):
        # The reader's file object holds the socket open: shut it to end the connection.
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


class Client:
    """One kept-alive connection to zorv-host."""

    def __init__(self, port, token):
        self.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
        self.headers = {"Authorization": f"Bearer {token}", "Content-Type": "application/json"}

    def call(self, method, path, body=None):
        try:
            return self._call(method, path, body)
        except (http.client.RemoteDisconnected, BrokenPipeError, ConnectionResetError):
            # The server closes a kept-alive connection that stayed idle past its
            # header timeout; as any client would, send again on a new one.
            self.conn.close()
            return self._call(method, path, body)

    def _call(self, method, path, body):
        self.conn.request(method, path, body=body, headers=self.headers)
        answer = self.conn.getresponse()
        return answer.status, answer.read()


def make_replays(build, server, first, count, size):
    """`count` replays on the simulated server: one file, hard-linked under each game's name."""
    os.makedirs(server, exist_ok=True)
    path = os.path.join(server, f"NA1-{first}.trec")
    subprocess.run([os.path.join(build, "tools", "trec", "trec"), "make", path, "--game-version",
                    "14.3.512.7781", "--body-size", str(size)], check=True,
                   stdout=subprocess.DEVNULL)
    for game in range(first + 1, first + count):
        os.link(path, os.path.join(server, f"NA1-{game}.trec"))


def ask_downloads(port, token, games, threads):
    """POSTs a download for each game from `threads` connections; answers the failures."""
    failures, lock, queue = [], threading.Lock(), list(reversed(games))

    def work():
        client = Client(port, token)
        while True:
            with lock:
                if not queue:
                    return
                game = queue.pop()
            try:
                status, body = client.call("POST", f"/pex-replays/v1/trecs/{game}/download",
                                           '{"componentType":"cli"}')
            except (OSError, http.client.HTTPException) as error:
                status, body, client = 0, str(error).encode(), Client(port, token)
            if status // 100 != 2:
                with lock:
                    failures.append((game, status, body[:200]))

    workers = [threading.Thread(target=work) for _ in range(threads)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    return failures


def downloads(args, top, out):
    workspace = os.path.join(top, "ws-downloads")
    zorv, port, token = start_zorv(args.build, workspace, out, "zorv-host-downloads")
    try:
        first = 100001
        games = list(range(first, first + args.games))
        make_replays(args.build, os.path.join(workspace, "server"), first, args.games,
                     args.replay_bytes)
        events = EventLog(port, token)
        time.sleep(0.5)
        idle = rss(zorv.proc.pid)
        start = time.monotonic()
        peak_seen, stop = [0], threading.Event()

        def sample():
            while not stop.wait(0.05):
                peak_seen[0] = max(peak_seen[0], rss(zorv.proc.pid))

        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        failures = ask_downloads(port, token, games, args.threads)
        asked = time.monotonic() - start
        deadline = time.monotonic() + args.timeout
        while len(events.final_states(games)) < len(games) and time.monotonic() < deadline:
            if events.closed:
                break
            time.sleep(0.1)
        took = time.monotonic() - start
        stop.set()
        sampler.join()
        finals = events.final_states(games)
        counts = {}
        for state in finals.values():
            counts[state] = counts.get(state, 0) + 1
        # The record each game ends with, as the plug-in answers it, agrees with its last event.
        client, disagree = Client(port, token), 0
        for game in games[:: max(1, len(games) // 200)]:
            status, body = client.call("GET", f"{PREFIX}{game}")
            if status != 200 or json.loads(body).get("state") != finals.get(game):
                disagree += 1
        peak = vm_hwm(zorv.proc.pid)
        disorder = events.out_of_order()
        events.close()
    finally:
        zorv.stop()
    print(f"downloads: {args.games} games of {args.replay_bytes} B asked from {args.threads} "
          f"connections in {asked:.1f} s; all final after {took:.1f} s")
    print(f"  final states: {json.dumps(counts, sort_keys=True)}; not final: "
          f"{len(games) - len(finals)}; failed requests: {len(failures)}; games out of order: "
          f"{len(disorder)}; last event unlike the record: {disagree} of the sampled; "
          f"events: {events.events}")
    print(f"  zorv-host resident: idle {idle / 2**20:.1f} MiB, peak {peak / 2**20:.1f} MiB "
          f"(bound {args.peak_mib} MiB)")
    for failure in failures[:5]:
        print(f"  failed: {failure}")
    ok = (not failures and len(finals) == len(games) and not disorder and not disagree
          and peak <= args.peak_mib * 2**20)
    return ok


def load(args, port, path, clients, requests, token=""):
    command = [os.path.join(args.build, "bench", "bench_load"), str(port), path, str(clients),
               str(requests)] + ([token] if token else [])
    done = subprocess.run(command, capture_output=True, text=True)
    words = done.stdout.split()
    figures = {words[i]: float(words[i + 1]) for i in range(0, len(words) - 1, 2)}
    return figures


def print_figures(label, figures):
    print(f"{label}: {figures.get('requests', 0):.0f} requests, "
          f"{figures.get('errors', -1):.0f} errors, {figures.get('rps', 0):.0f} rps, "
          f"p50 {figures.get('p50_us', 0) / 1000:.2f} ms, p99 {figures.get('p99_us', 0) / 1000:.2f} ms, "
          f"max {figures.get('max_us', 0) / 1000:.2f} ms")
    return figures.get("errors", 1) == 0


def clients(args, top, out):
    """The plug-in's GET route and the static route, each under the same concurrent clients."""
    zorv, port, token = start_zorv(args.build, os.path.join(top, "ws-clients"), out,
                                   "zorv-host-clients")
    static, static_port = start_static(args.build, out)
    routes = ["/pex-replays/v1/metadata/5001", "/pex-replays/v1/configuration"]
    try:
        load(args, port, routes[0], args.clients, args.requests // 10, token)  # warm up
        ours = [load(args, port, route, args.clients, args.requests, token) for route in routes]
        peer = load(args, static_port, "/static", args.clients, args.requests)
    finally:
        static.terminate()
        static.wait()
        zorv.stop()
    ok = True
    for route, figures in zip(routes, ours):
        ok = print_figures(f"{args.clients} clients, GET {route}", figures) and ok
    return print_figures(f"{args.clients} clients, static route", peer) and ok


def slowstream(args, top, out):
    """Downloads and GET clients, once alone and once beside an event-stream client that
    reads nothing: the stuck client must cost the others nothing."""
    ok = True
    for stuck_client in (False, True):
        name = "stuck" if stuck_client else "alone"
        workspace = os.path.join(top, f"ws-stream-{name}")
        zorv, port, token = start_zorv(args.build, workspace, out, f"zorv-host-stream-{name}")
        stuck = None
        try:
            first, count = 300001, args.stream_games
            games = list(range(first, first + count))
            make_replays(args.build, os.path.join(workspace, "server"), first, count,
                         args.replay_bytes)
            if stuck_client:
                # Asks for the stream with the smallest receive buffer and never reads.
                stuck = socket.socket()
                stuck.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
                stuck.connect(("127.0.0.1", port))
                stuck.sendall(f"GET /events HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                              f"Authorization: Bearer {token}\r\n\r\n".encode())
            events = EventLog(port, token)
            start = time.monotonic()
            failures = ask_downloads(port, token, games, 4)
            figures = load(args, port, "/pex-replays/v1/metadata/5001", args.clients,
                           args.requests, token)
            while len(events.final_states(games)) < count and time.monotonic() - start < 300:
                time.sleep(0.05)
            took = time.monotonic() - start
            final = len(events.final_states(games))
            events.close()
        finally:
            if stuck:
                stuck.close()
            zorv.stop()
        label = "beside a stuck event-stream client" if stuck_client else "no stuck client"
        print(f"{label}: {count} downloads final: {final}, failed requests: {len(failures)}, "
              f"all final after {took:.1f} s")
        ok = print_figures(f"{label}, {args.clients} clients, plug-in GET", figures) and ok
        ok = ok and final == count and not failures
    return ok


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("run", nargs="?", default="all",
                        choices=["downloads", "clients", "slowstream", "all"])
    parser.add_argument("--build", default="build")
    parser.add_argument("--games", type=int, default=10000)
    parser.add_argument("--replay-bytes", type=int, default=64 * 1024)
    parser.add_argument("--threads", type=int, default=32,
                        help="connections that ask for the downloads")
    parser.add_argument("--peak-mib", type=int, default=100)
    parser.add_argument("--timeout", type=float, default=600)
    parser.add_argument("--clients", type=int, default=200)
    parser.add_argument("--requests", type=int, default=40000)
    parser.add_argument("--stream-games", type=int, default=2000,
                        help="downloads beside the GET clients in the slowstream run")
    args = parser.parse_args()
    top = tempfile.mkdtemp(prefix="pex_load_")
    out = os.path.join(args.build, "bench-load")
    os.makedirs(out, exist_ok=True)
    ok = True
    try:
        if args.run in ("downloads", "all"):
            ok = downloads(args, top, out) and ok
        if args.run in ("clients", "all"):
            ok = clients(args, top, out) and ok
        if args.run in ("slowstream", "all"):
            ok = slowstream(args, top, out) and ok
    finally:
        shutil.rmtree(top, ignore_errors=True)
    print("load: " + ("every check held" if ok else "A CHECK FAILED"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
