#!/usr/bin/env python3
"""The CPU (user + sys) the tests of a build tree spend, test by test and by cause.

Runs every ctest test of a tree (or those a regex picks) as ctest would - its command, working
directory and ENVIRONMENT properties - with a few in parallel, and sums the CPU of every thread
of the test's program and of every program it starts, as the kernel reports each one's exit
(taskstats; run as root). Each test runs under a process of its own so that its threads and its
peers are told apart from the other tests'. Program start and exit (loader, static
initialisation, the leak check at exit) are measured once per program with a filter that picks
no test (--gtest_filter=-*; a fuzz target: -runs=0 without a corpus), and counted once for every
test of that program.

  tools/test_cpu.py build/test [-j 6] [-R regex] [--json out.json]

Source tools/test-env.sh first (the sanitizers' settings the suite runs with).
"""
import argparse
import bisect
import collections
import json
import os
import socket
import struct
import subprocess
import sys
import threading
import time

# Generic netlink / taskstats constants (linux/genetlink.h, linux/taskstats.h).
NETLINK_GENERIC = 16
GENL_ID_CTRL = 0x10
CTRL_CMD_GETFAMILY = 3
CTRL_ATTR_FAMILY_ID = 1
CTRL_ATTR_FAMILY_NAME = 2
TASKSTATS_CMD_GET = 1
TASKSTATS_CMD_ATTR_REGISTER_CPUMASK = 3
TASKSTATS_TYPE_PID = 1
TASKSTATS_TYPE_STATS = 3
TASKSTATS_TYPE_AGGR_PID = 4


def nlattr(kind, payload):
    n = 4 + len(payload)
    return struct.pack("HH", n, kind) + payload + b"\0" * ((4 - n % 4) % 4)


def attrs(data):
    out = []
    while len(data) >= 4:
        n, kind = struct.unpack_from("HH", data)
        if n < 4:
            break
        out.append((kind & 0x3FFF, data[4:n]))
        data = data[(n + 3) & ~3:]
    return out


def genl(sock, family, cmd, payload, seq):
    body = struct.pack("BBH", cmd, 1, 0) + payload
    sock.send(struct.pack("IHHII", 16 + len(body), family, 1, seq, 0) + body)


class ExitListener:
    """Every task that exits on the given CPUs: (pid, ppid, comm, user+sys microseconds)."""

    def __init__(self, cpus):
        self.sock = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, NETLINK_GENERIC)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 << 20)
        self.sock.bind((0, 0))
        genl(self.sock, GENL_ID_CTRL, CTRL_CMD_GETFAMILY, nlattr(CTRL_ATTR_FAMILY_NAME, b"TASKSTATS\0"), 1)
        reply = self.sock.recv(65536)
        self.family = None
        for kind, value in attrs(reply[20:]):
            if kind == CTRL_ATTR_FAMILY_ID:
                self.family = struct.unpack("H", value[:2])[0]
        if self.family is None:
            sys.exit("no taskstats family")
        genl(self.sock, self.family, TASKSTATS_CMD_GET,
             nlattr(TASKSTATS_CMD_ATTR_REGISTER_CPUMASK, cpus.encode() + b"\0"), 2)
        self.records = []
        self.lock = threading.Lock()
        self.overruns = 0
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        while True:
            try:
                data = self.sock.recv(1 << 20)
            except OSError:
                self.overruns += 1
                continue
            while len(data) >= 16:
                n, kind = struct.unpack_from("IH", data)
                if kind == self.family:
                    for a, value in attrs(data[20:n]):
                        if a == TASKSTATS_TYPE_AGGR_PID:
                            for b, stats in attrs(value):
                                if b == TASKSTATS_TYPE_STATS:
                                    self._record(stats)
                data = data[(n + 3) & ~3:]

    def _record(self, s):
        comm = s[80:112].split(b"\0")[0].decode(errors="replace")
        pid, ppid = struct.unpack_from("II", s, 128)
        utime, stime = struct.unpack_from("QQ", s, 152)
        with self.lock:
            self.records.append((pid, ppid, comm, utime + stime, time.monotonic()))


def list_tests(tree, regex):
    cmd = ["ctest", "--test-dir", tree, "--show-only=json-v1"]
    if regex:
        cmd += ["-R", regex]
    info = json.loads(subprocess.run(cmd, check=True, capture_output=True, text=True).stdout)
    tests = []
    for t in info["tests"]:
        env, cwd = {}, None
        for p in t.get("properties", []):
            if p["name"] == "ENVIRONMENT":
                for kv in p["value"]:
                    k, _, v = kv.partition("=")
                    env[k] = v
            elif p["name"] == "WORKING_DIRECTORY":
                cwd = p["value"]
        tests.append({"name": t["name"], "command": t["command"], "env": env, "cwd": cwd})
    return tests


# The process between the runner and a test: its pid names the test's own threads (their parent).
STARTER = "import os,sys\npid=os.fork()\nif pid==0:\n os.execvpe(sys.argv[1],sys.argv[1:],os.environ)\n" \
          "_,status=os.waitpid(pid,0)\nsys.exit(os.waitstatus_to_exitcode(status) & 255)\n"


def run_one(test, command, timeout):
    env = dict(os.environ)
    env.update(test["env"])
    p = subprocess.Popen([sys.executable, "-c", STARTER] + command, cwd=test["cwd"], env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        rc = p.wait(timeout)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, 9)
        rc = p.wait()
    return p.pid, rc


# Peers by the name the kernel gives their process (a script's is its file's name).
CAUSES = [
    ("openssl", "peer: openssl (keys, certificates, TLS peers)"),
    # prosody and prosodyctl are Lua scripts started through env: both are "lua5.4".
    ("lua", "peer: prosody and prosodyctl"),
    ("python3", "peer: python"),
    ("gst-", "peer: GStreamer"),
    ("turnserver", "peer: coturn"),
    ("ffmpeg", "peer: ffmpeg"),
    ("java", "peer: java"),
    ("sh", "peer: sh"),
]


def cause_of(comm):
    for prefix, cause in CAUSES:
        if comm.startswith(prefix):
            return cause
    return None


def attribute(records, starters, runner):
    """CPU by test and cause. Pids are reused within a run, so every step from a task to its
    parent takes the parent's first exit after the task's, in the order the kernel reported them
    (a parent outlives the children it waits for); a starter's exit (its parent is the runner) names
    the test it ran."""
    program_of = {(name or "start:" + program): program for runs in starters.values() for _, _, name, program in runs}
    exits = collections.defaultdict(list)  # pid -> indices of its exits, in order
    for i, (pid, ppid, comm, us, t) in enumerate(records):
        exits[pid].append(i)

    def starter_of(j):
        pid, ppid, comm, us, t = records[j]
        if ppid != runner:
            return None
        runs = [r for r in starters.get(pid, ()) if r[0] <= t]
        if not runs:
            return None
        began, ended, name, program = max(runs)
        return name or ("start:" + program)

    def owner(i):
        own = True
        for _ in range(64):
            ppid = records[i][1]
            later = exits.get(ppid, [])
            k = bisect.bisect_right(later, i)
            if k == len(later):
                return None, False
            i = later[k]
            key = starter_of(i)
            if key is not None:
                return key, own
            own = False
        return None, False

    per_test = collections.defaultdict(collections.Counter)
    for i, (pid, ppid, comm, us, t) in enumerate(records):
        if ppid == runner:
            continue  # a starter itself
        key, own = owner(i)
        if key is None:
            continue
        if own:
            cause = "program"
        elif comm == os.path.basename(program_of[key])[:15]:
            cause = "the test program's own forked children"
        else:
            cause = cause_of(comm) or "peer: other programs"
        per_test[key][cause] += us
    return per_test


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tree")
    ap.add_argument("-j", type=int, default=6)
    ap.add_argument("-R", default="")
    ap.add_argument("--cpus", default=None, help="the CPUs the run is on (default: this process's)")
    ap.add_argument("--timeout", type=int, default=300)
    ap.add_argument("--programs", default="", help="only the tests of these programs (names, comma-separated)")
    ap.add_argument("--json")
    args = ap.parse_args()
    cpus = args.cpus or ",".join(str(c) for c in sorted(os.sched_getaffinity(0)))
    tests = list_tests(args.tree, args.R)
    if args.programs:
        tests = [t for t in tests if os.path.basename(t["command"][0]) in args.programs.split(",")]
    listener = ExitListener(cpus)
    time.sleep(0.2)

    programs = sorted({t["command"][0] for t in tests})
    # A fuzz target's start: libFuzzer's set-up and one empty input, no corpus.
    fuzzers = {t["command"][0] for t in tests if any(a.startswith("-max_total_time=") for a in t["command"])}
    starters = {}  # starter pid -> [(start, end, test name or None for a program's empty run, program)]
    results = {}
    jobs = [(None, [p, "-runs=0" if p in fuzzers else "--gtest_filter=-*"], {"env": {}, "cwd": os.path.dirname(p)}, p)
            for p in programs]
    jobs += [(t["name"], t["command"], t, t["command"][0]) for t in tests]
    lock = threading.Lock()
    it = iter(jobs)

    def worker():
        while True:
            with lock:
                job = next(it, None)
            if job is None:
                return
            name, command, test, program = job
            began = time.monotonic()
            pid, rc = run_one(test, command, args.timeout)
            with lock:
                starters.setdefault(pid, []).append((began, time.monotonic(), name, program))
                results[name or ("start:" + program)] = rc

    t0 = time.time()
    threads = [threading.Thread(target=worker) for _ in range(args.j)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    wall = time.time() - t0
    time.sleep(1.0)

    with listener.lock:
        records = list(listener.records)
    per_test = attribute(records, starters, os.getpid())

    start_cost = {p: per_test["start:" + p]["program"] for p in programs}
    table = collections.Counter()
    by_program = collections.defaultdict(collections.Counter)
    tests_per_program = collections.Counter()
    for t in tests:
        program = t["command"][0]
        tests_per_program[program] += 1
        c = per_test[t["name"]]
        start = min(start_cost[program], c["program"])
        table["program start and exit"] += start
        table["test's own work (incl. in-process JVM, GStreamer)"] += c["program"] - start
        for k, v in c.items():
            if k != "program":
                table[k] += v
        for k, v in c.items():
            by_program[program][k] += v
    total = sum(table.values())
    print(f"{len(tests)} tests, {len(programs)} programs, wall {wall:.0f} s, "
          f"{sum(1 for t in tests if results.get(t['name']) != 0)} failed, "
          f"{len(records)} exits seen, {listener.overruns} receive overruns")
    print(f"{'cause':55s} {'CPU s':>9s} {'share':>6s}")
    for k, v in table.most_common():
        print(f"{k:55s} {v / 1e6:9.1f} {100 * v / max(total, 1):5.1f}%")
    print(f"{'total':55s} {total / 1e6:9.1f}")
    print()
    print(f"{'program':40s} {'tests':>6s} {'start s':>8s} {'CPU s':>9s}")
    rows = sorted(by_program.items(), key=lambda kv: -sum(kv[1].values()))
    for program, c in rows[:25]:
        print(f"{os.path.basename(program):40s} {tests_per_program[program]:6d} "
              f"{start_cost[program] / 1e6:8.3f} {sum(c.values()) / 1e6:9.1f}")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"table": table, "tests": {k: dict(v) for k, v in per_test.items()},
                       "results": results, "wall": wall, "records": records,
                       "starters": starters, "runner": os.getpid()}, f)


if __name__ == "__main__":
    main()
