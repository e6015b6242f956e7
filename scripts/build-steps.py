#!/usr/bin/env python3
"""Sums the time of a build's steps from ninja's log, by kind of step.

    scripts/build-steps.py [BUILD_DIR] [--top N]

Compacts the log first (`ninja -t recompact`: one line per output, the latest run of each), then
adds up the seconds of every step: compiling product objects, test objects (tests/), benchmark
objects (bench/), archiving static libraries, linking programs and modules, and the rest (code
generators, copies). The sum is compiler and linker time as the build saw it, so it grows with the
machine's load; with a warm compiler cache it counts cache look-ups, not compilations.
"""
import argparse
import collections
import os
import subprocess
import sys


def kind(output: str) -> str:
    if output.endswith(".o"):
        if output.startswith("tests/"):
            return "test objects"
        if output.startswith("bench/"):
            return "bench objects"
        return "product objects"
    if output.endswith(".a"):
        return "archives"
    if "/" in output and os.path.basename(output).startswith(("cmake_", "CMake")):
        return "other"
    if output.endswith((".dll", ".so")) or "." not in os.path.basename(output):
        return "links"
    return "other"


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build/asan")
    parser.add_argument("--top", type=int, default=0, help="also list the N slowest steps")
    args = parser.parse_args()
    subprocess.run(["ninja", "-C", args.build, "-t", "recompact"], check=True,
                   stdout=subprocess.DEVNULL)
    steps = {}
    with open(os.path.join(args.build, ".ninja_log")) as log:
        for line in log:
            if line.startswith("#"):
                continue
            start, end, _mtime, output, cmdhash = line.rstrip("\n").split("\t")
            # A step with several outputs has a line for each; count it once.
            key = (start, end, cmdhash)
            if key not in steps:
                steps[key] = (int(end) - int(start), output)
    totals = collections.Counter()
    counts = collections.Counter()
    for ms, output in steps.values():
        k = kind(output)
        totals[k] += ms
        counts[k] += 1
    first = min(int(k[0]) for k in steps) if steps else 0
    last = max(int(k[1]) for k in steps) if steps else 0
    total = sum(totals.values())
    print(f"{len(steps)} steps, {total / 1000:.0f} s of step time, {(last - first) / 1000:.0f} s "
          f"from the first step's start to the last one's end")
    for k, ms in totals.most_common():
        print(f"  {k:16} {counts[k]:4} steps {ms / 1000:8.0f} s  {100 * ms / max(total, 1):4.0f} %")
    if args.top:
        print(f"the {args.top} slowest steps:")
        for ms, output in sorted(steps.values(), reverse=True)[: args.top]:
            print(f"  {ms / 1000:7.1f} s  {output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
