#!/usr/bin/env python3
"""tools/render-archive on a folder of short recordings made here: several renders at once
on this machine, and one job array on a one-node Slurm cluster brought up on loopback (munge,
slurmctld, slurmd, a configuration written here) and stopped at the end."""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE_DIR = os.environ.get("MONTAVO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
CLI = os.environ.get("MONTAVO_CLI", os.path.join(SOURCE_DIR, "build", "bin", "montavo-cli"))
TOOL = os.path.join(SOURCE_DIR, "tools", "render-archive")

DOCUMENT = """<?xml version="1.0" encoding="UTF-8"?>
<AVEvents>
  <File>
    <TimeFormat>Milliseconds</TimeFormat>
    <Source Camera="1" Offset="0">cam1.mp4</Source>
    <Source Camera="2" Offset="0">cam2.mp4</Source>
    <Event><ID>1</ID><Time>{start}</Time><Parameters Person="a" Camera="2"/></Event>
    <Event><ID>2</ID><Time>{stop}</Time><Parameters Person="a" Camera="2"/></Event>
  </File>
</AVEvents>
"""

EVENT_TYPES = """  <EventTypes>
    <Type><ID>1</ID><Name>Start speaking</Name></Type>
    <Type><ID>2</ID><Name>Stop speaking</Name></Type>
  </EventTypes>
"""


def ffmpeg(*arguments):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", *arguments], check=True)


def make_recording(folder, number):
    os.makedirs(folder, exist_ok=True)
    for camera, source in ((1, "testsrc2"), (2, "smptebars")):
        ffmpeg("-f", "lavfi", "-i", f"{source}=size=160x120:rate=25", "-f", "lavfi",
               "-i", f"sine=frequency={300 + 100 * number}:sample_rate=48000", "-t", "2",
               "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
               os.path.join(folder, f"cam{camera}.mp4"))
    text = DOCUMENT.format(start=400 + 100 * number, stop=1400)
    text = text.replace("<AVEvents>\n", "<AVEvents>\n" + EVENT_TYPES)
    path = os.path.join(folder, "lecture.xml")
    with open(path, "w") as out:
        out.write(text)
    return path


# The built-in rules break ties at random; a fixed seed makes two renders comparable.
SEED = os.path.join(tempfile.mkdtemp(prefix="montavo-seed-"), "seed.pl")
with open(SEED, "w") as seed_file:
    seed_file.write(":- set_random(seed(7)).\n")
RENDER_OPTIONS = ["--output-size", "half", "--rules", "Built in 0", "--rules",
                  os.path.join(os.path.dirname(CLI), "rules", "default-config.pl"), "--rules", SEED]


def run_tool(*arguments, env=None):
    return subprocess.run([sys.executable, TOOL, *arguments, "--cli", CLI, *RENDER_OPTIONS],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, env=env,
                          timeout=300)


def lines(run):
    return sorted(line for line in run.stdout.splitlines() if not line.startswith("    "))


def frame_hashes(path):
    out = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", path, "-map", "0:v", "-f", "framemd5", "-"],
                         capture_output=True, text=True, check=True).stdout
    return [line.split(",")[-1].strip() for line in out.splitlines() if not line.startswith("#")]


class Archive:
    """Three short recordings and a damaged document, in a folder of their own."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="montavo-archive-")
        self.documents = [make_recording(os.path.join(self.root, name), n)
                          for n, name in enumerate(("2024/monday", "2024/tuesday", "wednesday"))]
        self.broken = os.path.join(self.root, "damaged", "lecture.xml")
        os.makedirs(os.path.dirname(self.broken))
        with open(self.broken, "w") as out:
            out.write("<AVEvents><File><Source Camera=\"1\">cam1.mp4</Source><Event>")

    def output(self, document):
        return os.path.join(os.path.dirname(document), "out", "lecture.mp4")

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


class RenderHere(unittest.TestCase):
    def setUp(self):
        self.archive = Archive()

    def tearDown(self):
        self.archive.remove()

    def test_renders_each_document_once_and_only_what_is_missing_again(self):
        a = self.archive
        first = run_tool(a.root, "--jobs", "2")
        self.assertEqual(first.returncode, 1, first.stderr)
        self.assertEqual(lines(first), sorted([f"done {d}" for d in a.documents] + [f"failed {a.broken}"]))
        self.assertIn("Could not open file!", first.stdout, "the failed render's last lines")
        for document in a.documents:
            output = a.output(document)
            self.assertTrue(os.path.exists(output + ".txt"))
            self.assertGreaterEqual(len(frame_hashes(output)), 49)
        self.assertFalse(os.path.exists(os.path.join(os.path.dirname(a.broken), "out", "lecture.mp4")))

        # Mended, the damaged one is the only one rendered again; a changed document again.
        shutil.copy(a.documents[0], a.broken)
        for name in ("cam1.mp4", "cam2.mp4"):
            shutil.copy(os.path.join(os.path.dirname(a.documents[0]), name), os.path.dirname(a.broken))
        time.sleep(0.05)
        os.utime(a.documents[2])
        second = run_tool(a.root)
        self.assertEqual(second.returncode, 0, second.stdout + second.stderr)
        self.assertEqual(lines(second), sorted([f"skipped {a.documents[0]}", f"skipped {a.documents[1]}",
                                                f"done {a.documents[2]}", f"done {a.broken}"]))

    def test_usage_errors(self):
        for arguments in (["/no/such/folder"], [self.archive.root, "--jobs", "0"],
                          [self.archive.root, "--wait"], [self.archive.root, "-o", "x.mp4"]):
            run = run_tool(*arguments)
            self.assertEqual(run.returncode, 2, arguments)
            self.assertEqual(run.stdout, "")
            self.assertTrue(run.stderr.startswith("render-archive: ") or "usage:" in run.stderr)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class OneNodeCluster:
    """munge, slurmctld and slurmd on loopback, with everything in one folder."""

    def __init__(self, cpus=2):
        self.folder = tempfile.mkdtemp(prefix="montavo-slurm-")
        self.processes = []
        f = self.folder
        os.makedirs(os.path.join(f, "state"))
        os.makedirs(os.path.join(f, "spool"))
        key = os.path.join(f, "munge.key")
        with open(key, "wb") as out:
            out.write(os.urandom(1024))
        os.chmod(key, 0o600)
        self.socket = os.path.join(f, "munge.sock")
        self.start(["munged", "-F", "-f", f"--socket={self.socket}", f"--key-file={key}",
                    f"--log-file={f}/munged.log", f"--pid-file={f}/munged.pid",
                    f"--seed-file={f}/munged.seed"], "munged")
        self.wait_for(lambda: os.path.exists(self.socket), "munged")
        self.conf = os.path.join(f, "slurm.conf")
        with open(self.conf, "w") as out:
            out.write(f"""ClusterName=montavotest
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort={free_port()}
SlurmdPort={free_port()}
AuthType=auth/munge
AuthInfo=socket={self.socket}
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation={f}/state
SlurmdSpoolDir={f}/spool
SlurmctldPidFile={f}/slurmctld.pid
SlurmdPidFile={f}/slurmd.pid
SlurmctldLogFile={f}/slurmctld.log
SlurmdLogFile={f}/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU_Memory
SchedulerType=sched/backfill
ReturnToService=2
MpiDefault=none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
NodeName=montavo1 NodeHostname={socket.gethostname()} NodeAddr=127.0.0.1 CPUs={cpus} RealMemory={max(4000, 1000 * cpus)} State=UNKNOWN
PartitionName=main Nodes=montavo1 Default=YES MaxTime=INFINITE State=UP
""")
        self.env = dict(os.environ, SLURM_CONF=self.conf)
        self.start(["slurmctld", "-D", "-f", self.conf], "slurmctld")
        self.start(["slurmd", "-D", "-N", "montavo1", "-f", self.conf], "slurmd")
        self.wait_for(self.node_idle, "the node")

    def start(self, command, name):
        with open(os.path.join(self.folder, name + ".out"), "w") as log:
            self.processes.append(subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log,
                                                   stderr=subprocess.STDOUT, env=os.environ))

    def node_idle(self):
        run = subprocess.run(["sinfo", "-h", "-o", "%t"], capture_output=True, text=True, env=self.env)
        return run.stdout.strip() == "idle"

    def wait_for(self, ready, what):
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if ready():
                return
            time.sleep(0.2)
        raise RuntimeError(f"{what} did not come up; see {self.folder}")

    def stop(self):
        for process in reversed(self.processes):
            process.terminate()
        for process in self.processes:
            try:
                process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


class RenderOnSlurm(unittest.TestCase):
    def setUp(self):
        missing = [p for p in ("munged", "slurmctld", "slurmd", "sbatch", "sinfo") if shutil.which(p) is None]
        if missing:
            print(f"skipped: the Slurm packages are not installed ({', '.join(missing)})", file=sys.stderr)
            self.skipTest("no Slurm")
        self.archive = Archive()
        self.cluster = OneNodeCluster()

    def tearDown(self):
        self.cluster.stop()
        self.archive.remove()

    def test_a_job_array_renders_what_a_local_render_renders(self):
        a = self.archive
        run = run_tool(a.root, "--slurm", "--wait", "--cpus", "1", "--mem", "500M", env=self.cluster.env)
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertEqual(lines(run), sorted([f"done {d}" for d in a.documents] + [f"failed {a.broken}"]))
        self.assertIn("Could not open file!", run.stdout)
        for document in a.documents:
            output = a.output(document)
            local = output + ".local.mp4"
            subprocess.run([CLI, "render", *RENDER_OPTIONS, document, "-o", local],
                           check=True, capture_output=True)
            with open(output + ".txt") as cluster_list, open(local + ".txt") as local_list:
                self.assertEqual(cluster_list.read(), local_list.read())
            self.assertEqual(frame_hashes(output), frame_hashes(local))
        again = run_tool(a.root, "--slurm", "--wait", env=self.cluster.env)
        self.assertEqual(lines(again), sorted([f"skipped {d}" for d in a.documents] + [f"failed {a.broken}"]),
                         again.stderr)


if __name__ == "__main__":
    try:
        unittest.main()
    finally:
        shutil.rmtree(os.path.dirname(SEED), ignore_errors=True)
