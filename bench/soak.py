#!/usr/bin/env python3
"""Long runs of zorv-host under a mixed load, for scripts/soak.

Two runs of MINUTES each on a demo workspace in a temporary folder:
  1. the sanitizer build's zorv-host: it must serve throughout, stop with exit
     status 0 on SIGTERM, and AddressSanitizer and LeakSanitizer must report
     nothing;
  2. the optimised build's zorv-host: its resident size is sampled every few
     seconds and must level off (the last third of the run grows by less than
     --growth-mib over the middle third).
The load, from several client threads at once with a fixed seed: downloads
(plain and graceful) of server games, folder scans, changes of the replay
folder, watches, server rules that make games fail, deleted replay files, reads
of metadata, configuration, log and telemetry, event-stream clients that come
and go, and bad requests (no token, broken JSON, unknown routes, raw garbage,
oversized headers).

Usage: bench/soak.py MINUTES [--asan-build build-asan] [--build build] [--only asan|rss]
"""
import argparse
import json
import os
import random
import shutil
import signal
import socket
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from load import Client, EventLog, make_replays, rss  # noqa: E402
from report import Process, wait_for  # noqa: E402

SERVER_FIRST, SERVER_GAMES = 7001, 300
SETTINGS = "/pex-settings/v1/local/pex-replays"


def start(build, workspace, log, env_extra=None):
    env = dict(os.environ, XDG_DOCUMENTS_DIR=os.path.join(workspace, "Documents"))
    env.update(env_extra or {})
    proc = Process([os.path.join(build, "tools", "zorv-host", "zorv-host"), "--demo", workspace,
                    "--port", "0", "--watch-seconds", "0.5"], log, env)
    lock_path = os.path.join(workspace, "zorv-host.lock")

    def lock():
        if proc.proc.poll() is not None:
            raise RuntimeError(f"zorv-host exited; see {log}")
        try:
            data = json.load(open(lock_path))
        except (OSError, ValueError):
            return None
        return data if data.get("pid") == proc.proc.pid else None

    data = wait_for(lock, 120, "zorv-host's lock file")
    return proc, data["port"], data["token"]


class Load:
    """Client threads that run random actions until stopped, counting answers by status."""

    def __init__(self, port, token, workspace, seed, threads):
        self.port, self.token, self.workspace = port, token, workspace
        self.folders = [os.path.join(workspace, "soak-a"), os.path.join(workspace, "soak-b")]
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.statuses = {}
        self.actions = {}
        self.broken = []  # unexpected failures: (action, detail)
        self.threads = [threading.Thread(target=self.run, args=(seed + i,), daemon=True)
                        for i in range(threads)]

    def count(self, action, status):
        with self.lock:
            self.actions[action] = self.actions.get(action, 0) + 1
            self.statuses[status] = self.statuses.get(status, 0) + 1

    def run(self, seed):
        rng = random.Random(seed)
        client = Client(self.port, self.token)
        table = [(self.download, 30), (self.scan, 8), (self.folder, 2), (self.watch, 4),
                 (self.rule, 4), (self.read, 20), (self.stream, 2), (self.bad, 10),
                 (self.raw, 4), (self.delete_files, 2)]
        actions = [a for a, weight in table for _ in range(weight)]
        last = None
        while not self.stop.is_set():
            action = rng.choice(actions)
            try:
                status = action(client, rng)
            except (OSError, ValueError) as error:
                with self.lock:
                    self.broken.append((action.__name__, f"after {last}", repr(error)[:200]))
                client = Client(self.port, self.token)
                status = "broken"
            self.count(action.__name__, status)
            last = (action.__name__, status)

    def call(self, client, method, path, body=None):
        status, _ = client.call(method, path, body)
        if status >= 500:
            with self.lock:
                self.broken.append((f"{method} {path}", status))
        return status

    def download(self, client, rng):
        game = SERVER_FIRST + rng.randrange(SERVER_GAMES)
        kind = "/graceful" if rng.random() < 0.1 else ""
        return self.call(client, "POST", f"/pex-replays/v1/trecs/{game}/download{kind}",
                         '{"componentType":"soak"}')

    def scan(self, client, rng):
        return self.call(client, "POST", "/pex-replays/v1/trecs/scan")

    def folder(self, client, rng):
        folder = rng.choice(self.folders)
        return self.call(client, "PUT", SETTINGS,
                         json.dumps({"data": {"replays-folder-path": folder}}))

    def watch(self, client, rng):
        game = rng.choice([5001, 5002, 5003, SERVER_FIRST + rng.randrange(SERVER_GAMES)])
        return self.call(client, "POST", f"/pex-replays/v1/trecs/{game}/watch",
                         '{"componentType":"soak"}')

    def rule(self, client, rng):
        game = SERVER_FIRST + rng.randrange(SERVER_GAMES)
        choice = rng.randrange(5)
        if choice == 0:
            return self.call(client, "DELETE", f"/zorv-host/v1/server/rules/{game}")
        rule = [{"status": "EXPIRED"}, {"status": "NOT_FOUND"}, {"error": "soak failure"},
                {"delayMs": rng.randrange(1, 300)}][choice - 1]
        return self.call(client, "PUT", f"/zorv-host/v1/server/rules/{game}", json.dumps(rule))

    def read(self, client, rng):
        path = rng.choice(["/pex-replays/v1/configuration", "/zorv-host/v1/log",
                           "/zorv-host/v1/telemetry", "/zorv-host/v1/server/rules",
                           f"/pex-replays/v1/metadata/{SERVER_FIRST + rng.randrange(SERVER_GAMES)}",
                           "/pex-replays/v1/metadata/5001"])
        return self.call(client, "GET", path)

    def stream(self, client, rng):
        events = EventLog(self.port, self.token)
        time.sleep(rng.random())
        events.close()
        return "stream"

    def bad(self, client, rng):
        choice = rng.randrange(5)
        if choice == 0:
            status, _ = Client(self.port, "wrong").call("GET", "/pex-replays/v1/configuration")
            return status
        if choice == 1:
            return self.call(client, "POST", "/pex-replays/v1/trecs/6001/download", "{not json")
        if choice == 2:
            return self.call(client, "GET", "/pex-replays/v1/metadata/not-a-number")
        if choice == 3:
            return self.call(client, "PUT", "/soak/resource", "[" * rng.randrange(1, 5000))
        return self.call(client, "POST", "/pex-replays/v9/nothing", "{}")

    def raw(self, client, rng):
        """Bytes that are no proper request, on a connection of their own."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=30) as sock:
            choice = rng.randrange(3)
            if choice == 0:
                sock.sendall(bytes(rng.randrange(256) for _ in range(rng.randrange(1, 2000))))
            elif choice == 1:
                sock.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX: " + b"a" * 20000 +
                             b"\r\n\r\n")
            else:
                sock.sendall(b"POST /pex-replays/v1/trecs/scan HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             b"Content-Length: 100\r\n\r\nshort")
                sock.shutdown(socket.SHUT_WR)
            sock.settimeout(15)
            try:
                while sock.recv(65536):
                    pass
            except OSError:
                pass
        return "raw"

    def delete_files(self, client, rng):
        """Keeps the replay folders small: deletes their replays, then scans."""
        for folder in self.folders:
            for name in os.listdir(folder) if os.path.isdir(folder) else []:
                if name.endswith(".trec"):
                    try:
                        os.remove(os.path.join(folder, name))
                    except OSError:
                        pass
        return self.call(client, "POST", "/pex-replays/v1/trecs/scan")


def soak(build, tools, minutes, workspace, log, threads, seed, sample_rss, env_extra=None):
    """Runs `build`'s zorv-host under the load; `tools` is the tree whose trec makes replays."""
    proc, port, token = start(build, workspace, log, env_extra)
    make_replays(tools, os.path.join(workspace, "server"), SERVER_FIRST, SERVER_GAMES, 64 * 1024)
    load = Load(port, token, workspace, seed, threads)
    for thread in load.threads:
        thread.start()
    samples = []
    start_time = time.monotonic()
    end = start_time + minutes * 60
    alive = True
    while time.monotonic() < end:
        time.sleep(5)
        if proc.proc.poll() is not None:
            alive = False
            break
        if sample_rss:
            samples.append((time.monotonic() - start_time, rss(proc.proc.pid)))
        with load.lock:
            done = sum(load.actions.values())
        print(f"  {time.monotonic() - start_time:6.0f} s: {done} actions"
              + (f", resident {samples[-1][1] / 2**20:.1f} MiB" if samples else ""), flush=True)
    load.stop.set()
    for thread in load.threads:
        thread.join(60)
    # After the load: a plain download still works end to end.
    final_ok = False
    if alive:
        client = Client(port, token)
        events = EventLog(port, token)
        client.call("DELETE", f"/zorv-host/v1/server/rules/{SERVER_FIRST}")
        client.call("PUT", SETTINGS, json.dumps({"data": {"replays-folder-path":
                                                          load.folders[0]}}))
        time.sleep(0.5)
        client.call("POST", f"/pex-replays/v1/trecs/{SERVER_FIRST}/download",
                    '{"componentType":"soak"}')
        # Downloads run one at a time, so this one waits for those the load left queued.
        asked = time.monotonic()
        deadline = asked + 900
        while time.monotonic() < deadline and not final_ok:
            final_ok = events.final_states([SERVER_FIRST]).get(SERVER_FIRST) == "watch"
            time.sleep(0.1)
        drained = time.monotonic() - asked
        if not final_ok:
            status, body = client.call("GET", f"/pex-replays/v1/metadata/{SERVER_FIRST}")
            with events.lock:
                seen = events.states.get(SERVER_FIRST)
            load.broken.append(("download after the load", f"states {seen}, record {status} "
                                                           f"{body[:300]!r}"))
        events.close()
    proc.proc.send_signal(signal.SIGTERM)
    try:
        status = proc.proc.wait(timeout=120)
    except Exception:  # noqa: BLE001 - a hang is a failure, reported below
        proc.proc.kill()
        status = "hung"
    proc.log.close()
    return {"alive": alive, "exit": status, "final_download": final_ok,
            "actions": load.actions, "statuses": {str(k): v for k, v in load.statuses.items()},
            "broken": load.broken, "samples": samples, "drained": drained if alive else None}


def report_common(name, result, log):
    total = sum(result["actions"].values())
    print(f"{name}: {total} actions {json.dumps(result['actions'], sort_keys=True)}")
    print(f"  answers by status: {json.dumps(result['statuses'], sort_keys=True)}")
    print(f"  served throughout: {result['alive']}; a download after the load reached watch: "
          f"{result['final_download']} (after {result['drained'] or 0:.1f} s, behind the "
          f"downloads the load left queued); exit status on SIGTERM: {result['exit']}")
    for broken in result["broken"][:10]:
        print(f"  unexpected: {broken}")
    ok = (result["alive"] and result["final_download"] and result["exit"] == 0
          and not result["broken"])
    return ok


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("minutes", type=float)
    parser.add_argument("--asan-build", default="build-asan")
    parser.add_argument("--build", default="build")
    parser.add_argument("--only", choices=["asan", "rss"])
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--seed", type=int, default=25)
    parser.add_argument("--growth-mib", type=float, default=8.0)
    args = parser.parse_args()
    top = tempfile.mkdtemp(prefix="pex_soak_")
    out = os.path.abspath(os.path.join(args.build, "soak"))
    os.makedirs(out, exist_ok=True)
    ok = True
    try:
        if args.only in (None, "asan"):
            log = os.path.join(out, "zorv-host-asan.log")
            print(f"== sanitizer build, {args.minutes} min (log: {log})", flush=True)
            result = soak(args.asan_build, args.build, args.minutes, os.path.join(top, "asan"), log,
                          args.threads, args.seed, False,
                          {"ASAN_OPTIONS": "detect_leaks=1:halt_on_error=1",
                           "UBSAN_OPTIONS": "halt_on_error=1:print_stacktrace=1"})
            text = open(log, errors="replace").read()
            # zorv-host's own lines never name a sanitizer; a fatal error of
            # LeakSanitizer itself (it cannot run) counts as a report too.
            findings = [line for line in text.splitlines()
                        if "Sanitizer" in line or "runtime error:" in line]
            run_ok = report_common("sanitizer build", result, log)
            print(f"  sanitizer reports: {len(findings)}")
            for line in findings[:10]:
                print(f"    {line}")
            ok = ok and run_ok and not findings
        if args.only in (None, "rss"):
            log = os.path.join(out, "zorv-host-rss.log")
            print(f"== optimised build, {args.minutes} min (log: {log})", flush=True)
            result = soak(args.build, args.build, args.minutes, os.path.join(top, "rss"), log, args.threads,
                          args.seed, True)
            run_ok = report_common("optimised build", result, log)
            samples = result["samples"]
            if len(samples) >= 6:
                third = len(samples) // 3
                first, middle, last = (samples[:third], samples[third:2 * third],
                                       samples[2 * third:])
                mib = lambda part: max(s[1] for s in part) / 2**20  # noqa: E731
                growth = mib(last) - mib(middle)
                print(f"  resident size, highest of each third: start {mib(first):.1f} MiB, "
                      f"middle {mib(middle):.1f} MiB, end {mib(last):.1f} MiB "
                      f"(end - middle {growth:+.1f} MiB, bound {args.growth_mib} MiB)")
                with open(os.path.join(out, "rss.json"), "w") as dump:
                    json.dump(samples, dump)
                run_ok = run_ok and growth <= args.growth_mib
            else:
                print("  too short a run to judge the resident size")
            ok = ok and run_ok
    finally:
        shutil.rmtree(top, ignore_errors=True)
    print("soak: " + ("every check held" if ok else "A CHECK FAILED"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
