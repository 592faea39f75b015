#!/usr/bin/env python3
"""The build installed into a temporary prefix edits a small document with the rules and
configuration it installed, keeps its settings and logs in the XDG folders, and its manual
pages, desktop entry and Debian package are what Debian expects."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

BUILD = os.environ["MONTAVO_BINARY_DIR"]

DOCUMENT = """<?xml version="1.0" encoding="UTF-8"?>
<AVEvents>
  <File>
    <TimeFormat>Milliseconds</TimeFormat>
    <Source Camera="1" Offset="0">cam1.mp4</Source>
  </File>
</AVEvents>
"""


def run(command, **kwargs):
    return subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=300, **kwargs)


def plain(page):
    """man's output without its overstrike bold and underline."""
    return re.sub(r".\x08", "", page)


def tree(root):
    found = set()
    for folder, _, files in os.walk(root):
        for name in files:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="montavo-install-")
        cls.prefix = os.path.join(cls.scratch, "prefix")
        done = run(["cmake", "--install", BUILD, "--prefix", cls.prefix])
        assert done.returncode == 0, done.stdout + done.stderr
        cls.installed = tree(cls.prefix)
        cls.home = os.path.join(cls.scratch, "home")
        os.makedirs(cls.home)
        cls.env = dict(os.environ, HOME=cls.home, XDG_CONFIG_HOME=os.path.join(cls.home, "config"),
                       XDG_STATE_HOME=os.path.join(cls.home, "state"), QT_QPA_PLATFORM="offscreen")
        cls.env.pop("MONTAVO_CAMERA_LIBRARY", None)
        cls.recording = os.path.join(cls.scratch, "recording")
        os.makedirs(cls.recording)
        done = run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25",
                    "-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                    os.path.join(cls.recording, "cam1.mp4")])
        assert done.returncode == 0, done.stderr
        cls.document = os.path.join(cls.recording, "lecture.xml")
        with open(cls.document, "w") as out:
            out.write(DOCUMENT)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def program(self, name):
        return os.path.join(self.prefix, "bin", name)

    def need_desktop_program(self):
        if not os.path.exists(os.path.join(BUILD, "bin", "montavo")):
            self.skipTest("the desktop program is not built (MONTAVO_BUILD_APP=OFF)")

    def test_the_tree_holds_what_a_user_needs(self):
        self.need_desktop_program()
        for path in ("bin/montavo", "bin/montavo-cli", "share/montavo/rules/default-config.pl",
                     "share/montavo/montavo.ini", "share/man/man1/montavo.1", "share/man/man1/montavo-cli.1",
                     "share/applications/montavo.desktop", "share/icons/hicolor/scalable/apps/montavo.svg",
                     "share/doc/montavo/README.md", "share/doc/montavo/copyright"):
            self.assertIn(path, self.installed)
        self.assertNotIn("lib/montavo/libmontavo-testcam.so", self.installed, "the test camera only when asked")
        with open(os.path.join(self.prefix, "share/montavo/montavo.ini")) as ini:
            self.assertIn(f"1={self.prefix}/share/montavo/rules/default-config.pl", ini.read())

    def test_decide_and_render_with_the_installed_rules_and_configuration(self):
        decided = run([self.program("montavo-cli"), "decide", self.document], env=self.env)
        self.assertEqual(decided.returncode, 0, decided.stderr)
        self.assertTrue(decided.stdout.startswith("event_output(0, [(camera, 1)])"), decided.stdout)
        output = os.path.join(self.scratch, "edit.mp4")
        rendered = run([self.program("montavo-cli"), "render", self.document, "-o", output], env=self.env)
        self.assertEqual(rendered.returncode, 0, rendered.stderr)
        frames = run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                      "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", output])
        self.assertEqual(frames.stdout.strip(), "25")
        self.assertEqual(tree(self.prefix), self.installed, "nothing written into the prefix")

    def test_the_desktop_program_keeps_settings_and_logs_in_the_xdg_folders(self):
        self.need_desktop_program()
        started = run([self.program("montavo"), "-input", self.document], env=self.env)
        self.assertEqual(started.returncode, 0, started.stdout + started.stderr)
        self.assertTrue(os.path.isfile(os.path.join(self.home, "config", "montavo", "montavo.ini")))
        self.assertTrue(os.path.isdir(os.path.join(self.home, "state", "montavo", "Logs")))
        self.assertEqual(tree(self.prefix), self.installed, "nothing written into the prefix")

    def test_manual_pages_render_and_follow_the_help(self):
        built = ["montavo-cli"] + (["montavo"] if os.path.exists(os.path.join(BUILD, "bin", "montavo")) else [])
        for name in built:
            page = run(["man", "-l", os.path.join(self.prefix, "share/man/man1", name + ".1")],
                       env=dict(self.env, MANWIDTH="100", MAN_KEEP_FORMATTING="0"))
            self.assertEqual(page.returncode, 0, page.stderr)
            self.assertIn(name.upper() + "(1)", plain(page.stdout))
            self.assertIn("--help", plain(page.stdout))
        page = run(["man", "-l", os.path.join(self.prefix, "share/man/man1/montavo-cli.1")],
                   env=dict(self.env, MANWIDTH="200"))
        help_text = run([self.program("montavo-cli"), "render", "--help"]).stdout
        first_option = [line for line in help_text.splitlines() if line.strip().startswith("-o")][0]
        self.assertIn(first_option.split("  ")[-1].strip()[:40], " ".join(plain(page.stdout).split()))

    def test_the_desktop_entry_is_valid(self):
        self.need_desktop_program()
        checked = run(["desktop-file-validate", os.path.join(self.prefix, "share/applications/montavo.desktop")])
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertEqual(checked.stdout, "")

    def test_the_debian_package_holds_the_installed_tree_and_depends_on_debian_12_packages(self):
        packages = os.path.join(self.scratch, "packages")
        made = run(["cpack", "-G", "DEB", "-B", packages], cwd=BUILD)
        self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
        debs = [name for name in os.listdir(packages) if name.endswith(".deb")]
        self.assertEqual(len(debs), 1, debs)
        deb = os.path.join(packages, debs[0])
        depends = run(["dpkg-deb", "-f", deb, "Depends"]).stdout.strip()
        names = [d.strip().split(" ")[0] for d in depends.split(",")]
        self.assertIn("swi-prolog-core", names)
        self.assertFalse([n for n in names if n.endswith("-dev")], depends)
        for name in names:
            policy = run(["apt-cache", "policy", name]).stdout
            self.assertRegex(policy, r"Candidate: (?!\(none\))", f"{name} is not a Debian package here")
        files = subprocess.run(["sh", "-c", f"dpkg-deb --fsys-tarfile '{deb}' | tar -t"],
                               capture_output=True, text=True, check=True).stdout.split()
        in_package = {f[len("./usr/"):] for f in files if f.startswith("./usr/") and not f.endswith("/")}
        self.assertEqual(in_package, self.installed)


if __name__ == "__main__":
    unittest.main()
