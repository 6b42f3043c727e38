#!/usr/bin/env python3
"""Large answers next to curl, as whole processes: the whole table in one command.

For each answer size (default 1, 10, 100 and 300 MiB, made by bench/render/gen_answer.py
and kept in /tmp), served by static_server.py with Content-Length and then chunked,
`qrn dm admin roles` (API-key profile, YAML, output to /dev/null) and
`curl -s -o /dev/null URL` run in turn, qrn curl qrn curl ..., PAIRS pairs. Then
`qrn version` next to /bin/true (start-up) and a small `qrn dm admin roles` next to the
same curl request against the sandbox.

Wall time is a monotonic clock around each process, CPU time its user + system time
and peak memory its largest resident set, all from wait4(). A ratio is the median of
the pair-by-pair ratios; the times shown are medians. The load average (1 minute) is
printed before and after each row: the machine is shared, and figures taken above 2
are noisy.

usage: bench/e2e/table.py [--build DIR] [--sizes 1,10,100,300] [--pairs 5]
                          [--series 3] [--mode yaml|json|jsonr] [--skip-startup]
                          [--skip-request]
Needs python3, curl and a build (qrn, qrn-sandbox).
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HERE = os.path.join(ROOT, "bench", "e2e")
MiB = 1024 * 1024


def run(cmd, env=None):
    """Wall seconds, CPU seconds (user + system) and peak RSS (MiB) of one process,
    its output thrown away."""
    with open(os.devnull, "wb") as null:
        start = time.monotonic()
        proc = subprocess.Popen(cmd, stdout=null, stderr=null, env=env)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed (%d): %s" % (os.waitstatus_to_exitcode(status), " ".join(cmd)))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0


def pairs(a, b, n, env=None, warmup=1):
    """n pairs of a and b run in turn, after `warmup` unmeasured pairs."""
    for _ in range(warmup):
        run(a, env)
        run(b, env)
    return [(run(a, env), run(b, env)) for _ in range(n)]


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


def large_answers(args, qrn, work):
    print("| answer | Content-Length | qrn wall | curl wall | wall ratio (min-max) | qrn CPU | curl CPU | CPU ratio "
          "| qrn peak | peak limit | load before/after |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for size in args.sizes:
        path = answer(size)
        real = os.path.getsize(path) / MiB
        for length in (True, False):
            cmd = [sys.executable, os.path.join(HERE, "static_server.py"), path] + ([] if length else ["--no-length"])
            with Server(cmd) as server:
                env = api_key_home(os.path.join(work, "home-%g-%d" % (size, length)), server.url)
                before = load()
                s = summary(pairs([qrn] + mode_flags(args.mode) + ["dm", "admin", "roles"],
                                  ["curl", "-s", "-o", "/dev/null", server.url + "/dm/api/rest/admin/roles"],
                                  args.pairs, env))
                after = load()
            print("| %.0f MiB | %s | %.3f s | %.3f s | %.2f (%.2f-%.2f) | %.3f s | %.3f s | %.2f | %.0f MiB | %.0f MiB "
                  "| %.1f / %.1f |" %
                  (real, "yes" if length else "no (chunked)", s["a_wall"], s["b_wall"], s["wall_ratio"],
                   s["wall_spread"][0], s["wall_spread"][1], s["a_cpu"], s["b_cpu"], s["cpu_ratio"], s["a_peak"],
                   1.2 * real + 16, before, after), flush=True)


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
    ap.add_argument("--sizes", default="1,10,100,300")
    ap.add_argument("--pairs", type=int, default=5)
    ap.add_argument("--series", type=int, default=3)
    ap.add_argument("--mode", default="yaml", choices=["yaml", "json", "jsonr"])
    ap.add_argument("--skip-startup", action="store_true")
    ap.add_argument("--skip-request", action="store_true")
    args = ap.parse_args()
    args.build = os.path.abspath(args.build)
    args.sizes = [float(s) for s in args.sizes.split(",") if s]
    qrn = os.path.join(args.build, "qrn")
    with tempfile.TemporaryDirectory() as work:
        for series in range(1, args.series + 1):
            print("\n### Series %d of %d (%s, %d pairs a row, output %s to /dev/null)\n" %
                  (series, args.series, time.strftime("%Y-%m-%d %H:%M"), args.pairs, args.mode))
            large_answers(args, qrn, work)
            if args.skip_startup and args.skip_request:
                continue
            print("\n| case | qrn | other | wall ratio | load |")
            print("|---|---|---|---|---|")
            if not args.skip_startup:
                startup(args, qrn)
            if not args.skip_request:
                small_request(args, qrn, work)


if __name__ == "__main__":
    main()
