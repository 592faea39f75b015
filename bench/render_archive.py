#!/usr/bin/env python3
"""Short recordings rendered through a one-node Slurm cluster on loopback against one after
another on this machine, in the same run: bench/render_archive.py [COUNT ...] (default 3 12).
Run by hand from the source folder after building (build/bin/montavo-cli)."""

import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "archive"))
import render_archive_test as archive  # noqa: E402


def timed(*arguments, env=None):
    start = time.monotonic()
    run = archive.run_tool(*arguments, env=env)
    if run.returncode != 0:
        sys.exit(f"render-archive failed:\n{run.stdout}{run.stderr}")
    return time.monotonic() - start


def main():
    counts = [int(c) for c in sys.argv[1:]] or [3, 12]
    cluster = archive.OneNodeCluster(cpus=os.cpu_count() or 2)
    try:
        for count in counts:
            times = {}
            for way in ("local", "slurm"):
                root = tempfile.mkdtemp(prefix="montavo-archive-bench-")
                for n in range(count):
                    archive.make_recording(os.path.join(root, f"r{n:02d}"), n % 5)
                if way == "local":
                    times[way] = timed(root, "--jobs", "1")
                else:
                    times[way] = timed(root, "--slurm", "--wait", "--cpus", "1", "--mem", "500M",
                                       env=cluster.env)
                shutil.rmtree(root, ignore_errors=True)
            print(f"{count:3d} recordings: one after another {times['local']:.2f} s, "
                  f"Slurm job array {times['slurm']:.2f} s, ratio {times['slurm'] / times['local']:.2f}")
    finally:
        cluster.stop()


if __name__ == "__main__":
    main()
