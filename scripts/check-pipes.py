#!/usr/bin/env python3
"""Finds pipelines that a reader leaving early can fail, in the project's bash
scripts that run under `set -o pipefail` (scripts/, bench/, .ci/run).

`a | head -n 3`, `a | grep -q x`: the reader ends at its first lines or its
first match, the writer is then killed by SIGPIPE on its next write, and
pipefail takes that for the pipeline's failure: the script stops (set -e) or
a condition turns false, now and then, depending on timing. Write into a file
and read that, or let the reader read everything (`grep x >/dev/null`). A
pipeline that ends in `|| true` is taken as meant.

Usage: scripts/check-pipes.py [root]; prints each finding, exits 1 if any.
"""
import pathlib
import re
import sys

# Readers that may leave before their input ends.
EARLY = re.compile(r"^\s*(head\b|tail\s+-[a-z]*q|sed\b[^|]*\bq\b|grep\b(\s+-\S+)*\s+-[a-zA-Z]*[qlm])")


def logical_lines(text):
    """Lines with their continuations (a trailing backslash or pipe) joined."""
    start, buf = 0, ""
    for number, line in enumerate(text.splitlines(), 1):
        if not buf:
            start = number
        stripped = line.rstrip()
        if stripped.endswith("\\"):
            buf += stripped[:-1] + " "
        elif stripped.endswith("|") and not stripped.endswith("||"):
            buf += stripped + " "
        else:
            yield start, buf + line
            buf = ""
    if buf:
        yield start, buf


def findings(path):
    text = path.read_text(errors="replace")
    if "pipefail" not in text and path.name != "lib.sh":
        return
    for number, line in logical_lines(text):
        code = line.split(" #", 1)[0]
        if code.lstrip().startswith("#") or re.search(r"\|\|\s*true\s*\)?\s*$", code):
            continue
        # The stages after the first of each pipeline ("||" is not a pipe).
        for stage in re.split(r"(?<!\|)\|(?!\|)", code)[1:]:
            if EARLY.search(stage):
                yield number, line.strip()
                break


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    files = sorted(root.glob("scripts/*.sh")) + sorted(root.glob("bench/**/*.sh")) + [root / ".ci" / "run"]
    found = 0
    for path in files:
        for number, line in findings(path):
            print(f"{path.relative_to(root)}:{number}: a reader that leaves early can fail this pipeline: {line}")
            found += 1
    if not files or not (root / "scripts" / "demo.sh").exists():
        print(f"check-pipes: no scripts under {root}", file=sys.stderr)
        return 1
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
