#!/usr/bin/env python3
"""Rendering benchmark: renders one generated answer of about
100 MiB to YAML and to JSON with qrn's io layer, next to `jq .` and
`gojq --yaml-output .` on the same file, and prints wall time and peak
memory (maximum resident set) of each run, then the ratios the issue asks for.

usage: bench/render/run.py [--size MIB] [--runs N] [--skip-gojq] [--build DIR]
Run from anywhere; builds DIR (default build-io) target qrncore and the
driver bench/render/render_bench.cpp first. Output goes to /dev/null for
every tool.
"""
import argparse
import os
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HERE = os.path.join(ROOT, "bench", "render")


def build(build_dir):
    if not os.path.exists(os.path.join(build_dir, "build.ninja")):
        subprocess.check_call(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja",
                               "-DCMAKE_BUILD_TYPE=RelWithDebInfo"], stdout=subprocess.DEVNULL)
    subprocess.check_call(["cmake", "--build", build_dir, "--target", "qrncore"], stdout=subprocess.DEVNULL)
    exe = os.path.join(build_dir, "render_bench")
    subprocess.check_call(["g++", "-std=c++20", "-O2", "-I", os.path.join(ROOT, "src"),
                           os.path.join(HERE, "render_bench.cpp"), os.path.join(build_dir, "libqrncore.a"),
                           "-lcurl", "-luuid", "-o", exe])
    return exe


def measure(cmd):
    """Wall seconds and peak RSS (MiB) of one run, its output discarded."""
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        proc = subprocess.Popen(cmd, stdout=null)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: %s" % " ".join(cmd))
    return wall, usage.ru_maxrss / 1024.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--size", type=float, default=100)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--skip-gojq", action="store_true")
    ap.add_argument("--build", default=os.path.join(ROOT, "build-io"))
    ap.add_argument("--answer", default="/tmp/qrn-bench-answer.json")
    args = ap.parse_args()

    if not os.path.exists(args.answer):
        subprocess.check_call([sys.executable, os.path.join(HERE, "gen_answer.py"), args.answer, str(args.size)])
    size_mib = os.path.getsize(args.answer) / 1048576.0
    exe = build(args.build)

    cases = [("qrn json", [exe, "json", args.answer]),
             ("qrn yaml", [exe, "yaml", args.answer]),
             ("jq .", ["jq", ".", args.answer])]
    if not args.skip_gojq and shutil.which("gojq"):
        cases.append(("gojq --yaml-output .", ["gojq", "--yaml-output", ".", args.answer]))

    print("answer: %s, %.1f MiB; best of %d runs (gojq: 1 run)" % (args.answer, size_mib, args.runs))
    print("%-22s %10s %12s %14s" % ("command", "wall s", "peak MiB", "peak / answer"))
    results = {}
    for name, cmd in cases:
        runs = 1 if name.startswith("gojq") else args.runs
        best = min((measure(cmd) for _ in range(runs)), key=lambda r: r[0])
        results[name] = best
        print("%-22s %10.2f %12.0f %14.2f" % (name, best[0], best[1], best[1] / size_mib))
    print()
    print("jq . / qrn json: %.1fx faster (target >= 10x)" % (results["jq ."][0] / results["qrn json"][0]))
    if "gojq --yaml-output ." in results:
        print("gojq --yaml-output . / qrn yaml: %.1fx faster (target >= 30x)" %
              (results["gojq --yaml-output ."][0] / results["qrn yaml"][0]))
    for name in ("qrn json", "qrn yaml"):
        print("%s peak memory: %.2fx the answer (target <= 3x)" % (name, results[name][1] / size_mib))


if __name__ == "__main__":
    main()
