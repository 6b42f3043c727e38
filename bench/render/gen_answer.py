#!/usr/bin/env python3
"""Writes a generated answer of about SIZE MiB (default 100) to PATH: one JSON
array of records with nested objects, long and short texts, big and small
numbers, and texts that need quoting in YAML. Deterministic (fixed seed).

usage: gen_answer.py PATH [SIZE_MIB]
"""
import json
import random
import sys

path = sys.argv[1]
size = int(float(sys.argv[2]) * 1024 * 1024) if len(sys.argv) > 2 else 100 * 1024 * 1024
rng = random.Random(20240501)

WORDS = ("data location probe workflow engine poller harvest notification dashboard role user group "
         "archive bundle image plugin translation job execution status running failed success queue").split()
TRICKY = ["yes", "No", "null", "true", "off", "~", "", "0x1F", "1_000", "12:30", "2024-01-02", "1.5", ".inf",
          "a: b", "key:value", "a #comment", "- item", "? what", "#tag", "&anchor", "*alias", "!bang", "|pipe",
          ">fold", "'quoted'", "\"dq\"", "%percent", "@at", "`tick`", " leading", "trailing ", "tab\tinside",
          "<html>&amp;</html>", "é ж 😀", "\u0085nel", "\ufeffbom"]


def sentence(n):
    return " ".join(rng.choice(WORDS) for _ in range(n))


def long_text():
    lines = [sentence(rng.randint(4, 14)) for _ in range(rng.randint(1, 6))]
    text = "\n".join(lines)
    if rng.random() < 0.3:
        text += "\n"
    return text


def record(i):
    r = {
        "name": sentence(2),
        "id": i,
        "uuid": "%08x-%04x-4%03x-a%03x-%012x" % (rng.getrandbits(32), rng.getrandbits(16), rng.getrandbits(12),
                                               rng.getrandbits(12), rng.getrandbits(48)),
        "description": long_text(),
        "active": rng.random() < 0.5,
        "score": round(rng.uniform(0, 1000), rng.randint(0, 4)),
        "ratio": rng.choice([1.5e-7, 2.0, 0.1, 1e21, 3.14159, -0.25, 1e-3]),
        "count": rng.randint(-10**6, 10**6),
        "big": int("9" * rng.randint(19, 30)),
        "tags": [rng.choice(TRICKY) for _ in range(rng.randint(0, 4))],
        "owner": {
            "login": "user%d" % rng.randint(1, 5000),
            "email": "user%d@example.org" % rng.randint(1, 5000),
            "created": "2024-%02d-%02dT%02d:%02d:%02dZ" % (rng.randint(1, 12), rng.randint(1, 28),
                                                          rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59)),
            "quota": {"used": rng.randint(0, 10**12), "limit": 10**12, "unit": "bytes"},
        },
        "steps": [{"step": k, "state": rng.choice(["done", "yes", "failed: timeout", "n/a"]), "note": None}
                  for k in range(rng.randint(0, 3))],
        "note": rng.choice(TRICKY),
    }
    if rng.random() < 0.2:
        r["empty"] = rng.choice([{}, []])
    return r


with open(path, "w", encoding="utf-8") as f:
    f.write("[")
    written = 1
    i = 0
    while written < size:
        s = json.dumps(record(i), separators=(",", ":"), ensure_ascii=False)
        if i:
            f.write(",")
            written += 1
        f.write(s)
        written += len(s.encode("utf-8"))
        i += 1
    f.write("]")
print("%s: %d records, %.1f MiB" % (path, i, written / 1048576))
