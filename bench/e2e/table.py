#!/usr/bin/env python3
"""Large answers next to curl, as whole processes: the whole table in one command.

For each answer size (default 10, 100 and 300 MiB, made by bench/render/gen_answer.py
and kept in /tmp: one JSON array of records), served by static_server.py with
Content-Length and then chunked, `qrn dm admin roles` (API-key profile) and
`curl -s -o /dev/null URL` run in turn, qrn curl qrn curl ..., PAIRS pairs, for every
combination of:
  - the rendering (--modes): YAML, --json (or --jsonr);
  - where qrn's output goes (--outputs): /dev/null, a file (standard output redirected
    to a file on the disk of /tmp), a pipe (read by this script in blocks of 1 MiB);
  - the cores (--cpus): all of them, or both programs pinned to cores 0 and 1
    (`taskset -c 0,1`);
  - warm (runs back to back) and cold (--temps): 3 s of idleness before each run
    (the case of a user's single command), for the sizes of --cold-sizes.
Each pair is followed by one run of qrn pinned to one core (`taskset -c N`, one thread):
the CPU ratio is qrn's CPU time over that one-thread CPU time (parallelism must not
waste work). --compare OTHER runs the qrn OTHER in curl's place (two builds side by
side: the wall ratio is then qrn / OTHER).

Wall time is a monotonic clock around each process, CPU time its user + system time
and peak memory its largest resident set, all from wait4(). A ratio is the median of
the pair-by-pair ratios; the times shown are medians. The load average (1 minute) is
printed with each row: the machine may be shared, and figures taken under load are
noisy. The limits shown are those of design.md: wall 2x curl from 10 MiB up on 8 or
more cores, 3x pinned to two; CPU 1.3x one thread; peak 1.2x the answer + 16 MiB +
8 MiB a thread.

usage: bench/e2e/table.py [--build DIR] [--sizes 10,100,300] [--pairs 3]
                          [--series 1] [--modes yaml,json] [--outputs null,file,pipe]
                          [--cpus all,0-1] [--lengths yes,no] [--temps warm,cold]
                          [--cold-sizes 10,100,300]
                          [--compare QRN] [--skip-startup] [--skip-request]
Needs python3, curl, taskset and a build (qrn, qrn-sandbox).
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HERE = os.path.join(ROOT, "bench", "e2e")
MiB = 1024 * 1024
OUT_FILE = None


def drain(fd):
    while os.read(fd, MiB):
        pass


def run(cmd, env=None, output="null", idle=0.0):
    """Wall seconds, CPU seconds (user + system) and peak RSS (MiB) of one process,
    its output sent to /dev/null, a file or a pipe read here; after `idle` seconds of
    idleness."""
    if idle:
        time.sleep(idle)
    reader = None
    if output == "pipe":
        r, w = os.pipe()
        out = w
        reader = threading.Thread(target=drain, args=(r,))
        reader.start()
    elif output == "file":
        out = os.open(OUT_FILE, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    else:
        out = os.open(os.devnull, os.O_WRONLY)
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=out, stderr=subprocess.DEVNULL, env=env)
    os.close(out)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    if reader:
        reader.join()
        os.close(r)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed (%d): %s" % (os.waitstatus_to_exitcode(status), " ".join(cmd)))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0


def pairs(a, b, n, env=None, warmup=1, output="null", idle=0.0, one=None):
    """n pairs of a and b run in turn, after `warmup` unmeasured pairs; b's output
    always to /dev/null. With `one`, a third run of it after each pair."""
    for _ in range(warmup):
        run(a, env, output)
        run(b, env)
    results = []
    for _ in range(n):
        r = (run(a, env, output, idle), run(b, env, "null", idle))
        if one:
            r = r + (run(one, env, output, idle),)
        results.append(r)
    return results


def summary(results):
    med = statistics.median
    return {
        "a_wall": med(r[0][0] for r in results),
        "a_cpu": med(r[0][1] for r in results),
        "a_peak": max(r[0][2] for r in results),
        "b_wall": med(r[1][0] for r in results),
        "b_cpu": med(r[1][1] for r in results),
        "wall_ratio": med(r[0][0] / r[1][0] for r in results),
        "cpu_ratio": med(r[0][1] / max(r[1][1], 1e-6) for r in results),
        "wall_spread": (min(r[0][0] / r[1][0] for r in results), max(r[0][0] / r[1][0] for r in results)),
        "one_cpu_ratio": med(r[0][1] / max(r[2][1], 1e-6) for r in results) if len(results[0]) > 2 else 0,
        "one_wall": med(r[2][0] for r in results) if len(results[0]) > 2 else 0,
        "one_cpu": med(r[2][1] for r in results) if len(results[0]) > 2 else 0,
    }


def load():
    return os.getloadavg()[0]


class Server:
    """A server that prints its base URL on its first line."""

    def __init__(self, cmd):
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.url = self.proc.stdout.readline().strip()
        if not self.url:
            self.stop()
            sys.exit("the server did not start: %s" % " ".join(cmd))

    def stop(self):
        self.proc.terminate()
        self.proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def api_key_home(home, url):
    os.makedirs(os.path.join(home, ".qrn"), exist_ok=True)
    with open(os.path.join(home, ".qrn", "config.yaml"), "w") as f:
        f.write("profiles:\n    default:\n        authentication-method: api_key\n        base-url: %s\n"
                "        api-key: demo-api-key\ndefault-profile: default\n" % url)
    env = dict(os.environ)
    env["HOME"] = home
    return env


def answer(size_mib):
    path = "/tmp/qrn-bench-answer-%g.json" % size_mib
    if not os.path.exists(path):
        subprocess.check_call([sys.executable, os.path.join(ROOT, "bench", "render", "gen_answer.py"), path,
                               str(size_mib)], stdout=subprocess.DEVNULL)
    return path


def mode_flags(mode):
    return {"yaml": [], "json": ["--json"], "jsonr": ["--jsonr"]}[mode]


def cores_of(cpus):
    if cpus == "all":
        return sorted(os.sched_getaffinity(0))
    lo, hi = cpus.split("-")
    return list(range(int(lo), int(hi) + 1))


def pinned(cmd, cpus):
    return cmd if cpus == "all" else ["taskset", "-c", cpus] + cmd


def large_answers(args, qrn, work):
    other = "qrn B" if args.compare else "curl"
    print("| answer | Content-Length | mode | output | cores | run | qrn wall | %s wall | wall ratio (min-max) "
          "| limit | one-thread wall | qrn CPU | one-thread CPU | CPU ratio | qrn peak | peak limit | load |" % other)
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for size in args.sizes:
        path = answer(size)
        real = os.path.getsize(path) / MiB
        for length in args.lengths:
            cmd = [sys.executable, os.path.join(HERE, "static_server.py"), path] + ([] if length else ["--no-length"])
            with Server(cmd) as server:
                env = api_key_home(os.path.join(work, "home-%g-%d" % (size, length)), server.url)
                url = server.url + "/dm/api/rest/admin/roles"
                for mode in args.modes:
                    for output in args.outputs:
                        for cpus in args.cpus:
                            temps = [t for t in args.temps if t == "warm" or size in args.cold_sizes]
                            for temp in temps:
                                cores = cores_of(cpus)
                                a = pinned([qrn] + mode_flags(mode) + ["dm", "admin", "roles"], cpus)
                                b = pinned(([args.compare] + mode_flags(mode) + ["dm", "admin", "roles"])
                                           if args.compare else ["curl", "-s", "-o", "/dev/null", url], cpus)
                                one = ["taskset", "-c", str(cores[-1])] + [qrn] + mode_flags(mode) + \
                                    ["dm", "admin", "roles"]
                                before = load()
                                s = summary(pairs(a, b, args.pairs, env, warmup=1 if temp == "warm" else 0,
                                                  output=output, idle=3.0 if temp == "cold" else 0.0, one=one))
                                after = load()
                                threads = len(cores)
                                limit = 2.0 if threads >= 8 else 3.0
                                print("| %.0f MiB | %s | %s | %s | %s | %s | %.3f s | %.3f s | %.2f (%.2f-%.2f) "
                                      "| %.0fx | %.3f s | %.3f s | %.3f s | %.2f | %.0f MiB | %.0f MiB | %.1f / %.1f |" %
                                      (real, "yes" if length else "no (chunked)", mode, output,
                                       "%d" % threads if cpus == "all" else "%d (%s)" % (threads, cpus), temp, s["a_wall"],
                                       s["b_wall"], s["wall_ratio"], s["wall_spread"][0], s["wall_spread"][1], limit,
                                       s["one_wall"], s["a_cpu"], s["one_cpu"],
                                       s["one_cpu_ratio"], s["a_peak"], 1.2 * real + 16 + 8 * threads, before,
                                       after), flush=True)


def startup(args, qrn):
    before = load()
    s = summary(pairs([qrn, "version"], ["/bin/true"], max(args.pairs, 30), warmup=5))
    print("| start-up: `qrn version` / `/bin/true` | %.1f ms | %.1f ms | %.2f | load %.1f / %.1f |" %
          (1000 * s["a_wall"], 1000 * s["b_wall"], s["wall_ratio"], before, load()), flush=True)


def small_request(args, qrn, work):
    with Server([os.path.join(args.build, "qrn-sandbox")]) as sandbox:
        env = api_key_home(os.path.join(work, "home-sandbox"), sandbox.url)
        before = load()
        s = summary(pairs([qrn, "-o", "/dev/null", "dm", "admin", "roles"],
                          ["curl", "-s", "-o", "/dev/null", "-H", "Api-Key: demo-api-key", "-H",
                           "Accept: application/json", sandbox.url + "/dm/api/rest/admin/roles"],
                          max(args.pairs, 30), env, warmup=5))
    print("| small request: `qrn dm admin roles` / curl | %.1f ms | %.1f ms | %.2f | load %.1f / %.1f |" %
          (1000 * s["a_wall"], 1000 * s["b_wall"], s["wall_ratio"], before, load()), flush=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--sizes", default="10,100,300")
    ap.add_argument("--pairs", type=int, default=3)
    ap.add_argument("--series", type=int, default=1)
    ap.add_argument("--modes", default="yaml,json")
    ap.add_argument("--outputs", default="null,file,pipe")
    ap.add_argument("--cpus", default="all,0-1")
    ap.add_argument("--lengths", default="yes,no")
    ap.add_argument("--temps", default="warm")
    ap.add_argument("--cold-sizes", default="10,100,300")
    ap.add_argument("--compare", default="")
    ap.add_argument("--skip-startup", action="store_true")
    ap.add_argument("--skip-request", action="store_true")
    args = ap.parse_args()
    args.build = os.path.abspath(args.build)
    args.sizes = [float(s) for s in args.sizes.split(",") if s]
    args.cold_sizes = [float(s) for s in args.cold_sizes.split(",") if s]
    args.modes = [m for m in args.modes.split(",") if m]
    args.temps = [t for t in args.temps.split(",") if t]
    args.outputs = [o for o in args.outputs.split(",") if o]
    args.cpus = [c for c in args.cpus.split(",") if c]
    args.lengths = [x == "yes" for x in args.lengths.split(",") if x]
    global OUT_FILE
    OUT_FILE = os.path.join(tempfile.gettempdir(), "qrn-bench-output-%d" % os.getpid())
    qrn = os.path.join(args.build, "qrn")
    if args.compare:
        args.compare = os.path.abspath(args.compare)
    with tempfile.TemporaryDirectory() as work:
        for series in range(1, args.series + 1):
            print("\n### Series %d of %d (%s, %d pairs a row, %d cores, load %.1f)\n" %
                  (series, args.series, time.strftime("%Y-%m-%d %H:%M"), args.pairs, os.cpu_count(), load()))
            large_answers(args, qrn, work)
            if args.skip_startup and args.skip_request:
                continue
            print("\n| case | qrn | other | wall ratio | load |")
            print("|---|---|---|---|---|")
            if not args.skip_startup:
                startup(args, qrn)
            if not args.skip_request:
                small_request(args, qrn, work)
    if os.path.exists(OUT_FILE):
        os.remove(OUT_FILE)


if __name__ == "__main__":
    main()
