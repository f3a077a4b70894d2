#!/usr/bin/env python3
"""One line over the JUnit files of every ctest run: "N passed, N failed[, N skipped]".

A run that wrote no file, or ran no test at all, counts as one failure. Only
what ctest itself counts as skipped (a skip code or expression, a disabled
test) is skipped; a test it could not start (no executable, a required file
or a fixture's set-up missing) has failed.
Usage: tests/summary.py FILE...
"""
import sys
import xml.etree.ElementTree as ET


def outcome(case):
    if case.find("failure") is not None or case.find("error") is not None:
        return "failed"
    status = case.get("status", "run")
    if status == "disabled":
        return "skipped"
    if status == "notrun":
        skipped = case.find("skipped")
        reason = skipped.get("message", "") if skipped is not None else ""
        return "skipped" if reason.startswith("SKIP_") else "failed"
    return "passed" if status == "run" else "failed"


def main(paths):
    counts = {"passed": 0, "failed": 0, "skipped": 0}
    for path in paths:
        try:
            root = ET.parse(path).getroot()
        except (OSError, ET.ParseError) as e:
            print(f"{path}: no results ({e})", file=sys.stderr)
            counts["failed"] += 1
            continue
        cases = list(root.iter("testcase"))
        if not cases:
            print(f"{path}: no test ran", file=sys.stderr)
            counts["failed"] += 1
        for case in cases:
            counts[outcome(case)] += 1
    line = f"{counts['passed']} passed, {counts['failed']} failed"
    if counts["skipped"]:
        line += f", {counts['skipped']} skipped"
    print(line)
    return 1 if counts["failed"] else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
