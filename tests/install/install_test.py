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


PROGRAM_SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS", "FILES", "ENVIRONMENT",
                    "EXIT STATUS", "EXAMPLES", "SEE ALSO"]
DOCUMENT_SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "FILES", "EXAMPLES", "SEE ALSO"]


def explained_lintian_tags():
    """The tags the README's lintian section leaves, each as "- `tag`: reason"."""
    with open(os.path.join(os.environ["MONTAVO_SOURCE_DIR"], "README.md")) as readme:
        text = readme.read()
    start = text.index("### What lintian says")
    end = text.find("\n#", start + 1)
    section = text[start:end if end >= 0 else len(text)]
    return set(re.findall(r"^- `([\w-]+)`:", section, flags=re.M))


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
                     "share/montavo/montavo.ini", "share/man/man1/montavo.1.gz", "share/man/man1/montavo-cli.1.gz",
                     "share/man/man5/montavo-document.5.gz", "share/mime/packages/montavo.xml",
                     "share/applications/montavo.desktop", "share/icons/hicolor/scalable/apps/montavo.svg",
                     "share/doc/montavo/README.md", "share/doc/montavo/copyright",
                     "share/doc/montavo/changelog.gz"):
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

    def test_manual_pages_render_with_every_section_and_follow_the_help(self):
        pages = [("man1/montavo-cli.1.gz", PROGRAM_SECTIONS), ("man5/montavo-document.5.gz", DOCUMENT_SECTIONS)]
        if os.path.exists(os.path.join(BUILD, "bin", "montavo")):
            pages.append(("man1/montavo.1.gz", PROGRAM_SECTIONS))
        rendered = {}
        for page, sections in pages:
            path = os.path.join(self.prefix, "share/man", page)
            # On a terminal of 80 columns without a complaint, and wide for the words whole.
            narrow = run(["man", "--warnings", "-l", path], env=dict(self.env, MANWIDTH="80"))
            self.assertEqual((narrow.returncode, narrow.stderr), (0, ""), page)
            done = run(["man", "-l", path], env=dict(self.env, MANWIDTH="200", MAN_KEEP_FORMATTING="0"))
            self.assertEqual(done.returncode, 0, done.stderr)
            text = plain(done.stdout)
            name = os.path.basename(page)[:-len(".N.gz")]
            self.assertIn(f"{name.upper()}({page[3]})", text)
            headings = [line for line in text.splitlines() if re.fullmatch(r"[A-Z][A-Z ]+", line)]
            self.assertEqual(headings, sections, page)
            # The files of Montavo's own that a page names are the ones the package installs.
            files = text[text.index("\nFILES\n"):text.index("\n" + sections[sections.index("FILES") + 1] + "\n")]
            for path in re.findall(r"/usr/(\S*montavo\S*?)[.,;:)]*(?=\s)", files):
                self.assertIn(path, self.installed, page)
            rendered[name] = " ".join(text.split())
        # Every command of montavo-cli with its options, as its --help says them.
        commands = run([self.program("montavo-cli"), "--help"]).stdout
        listed = commands[commands.index("Commands:"):].split("\n\n")[0].splitlines()[1:]
        self.assertGreater(len(listed), 5)
        for line in listed:
            command = line.split()[0]
            help_text = run([self.program("montavo-cli"), command, "--help"]).stdout
            self.assertIn(" ".join(help_text.splitlines()[0].split()), rendered["montavo-cli"], command)
            for option in re.findall(r"^ +(?:-\w, )?(--[\w-]+)", help_text, flags=re.M):
                self.assertIn(option, rendered["montavo-cli"], command)

    def test_the_desktop_entry_is_valid_and_opens_event_documents(self):
        self.need_desktop_program()
        entry = os.path.join(self.prefix, "share/applications/montavo.desktop")
        checked = run(["desktop-file-validate", entry])
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertEqual(checked.stdout, "")
        with open(entry) as text:
            fields = dict(line.rstrip("\n").split("=", 1) for line in text if "=" in line)
        self.assertEqual(fields["Exec"], "montavo %f")
        self.assertIn("application/x-montavo-events", fields["MimeType"].split(";"))

    def test_an_event_document_has_its_type_and_opens_with_the_desktop_program(self):
        self.need_desktop_program()
        # What the package's triggers do on installing: the databases of the types and of
        # the programs that open them, here in a data folder of their own.
        data = os.path.join(self.scratch, "data")
        shutil.copytree(os.path.join(self.prefix, "share/mime/packages"), os.path.join(data, "mime/packages"))
        shutil.copytree(os.path.join(self.prefix, "share/applications"), os.path.join(data, "applications"))
        for command in (["update-mime-database", os.path.join(data, "mime")],
                        ["update-desktop-database", os.path.join(data, "applications")]):
            done = run(command)
            self.assertEqual(done.returncode, 0, done.stderr)
        env = dict(self.env, XDG_DATA_DIRS=f"{data}:/usr/share", XDG_DATA_HOME=os.path.join(self.home, "data"))
        env.pop("XDG_CURRENT_DESKTOP", None)
        # Only the root element makes an event document.
        events, xml = "application/x-montavo-events", "application/xml"
        cases = [('<AVEvents>\n</AVEvents>\n', events),
                 ('\ufeff<?xml version="1.0"?>\r\n<AVEvents Version="1">\r\n</AVEvents>\r\n', events),
                 ('<?xml version="1.0"?>\n<AVEventsList/>\n', xml),
                 ('<root><AVEvents/></root>\n', xml),
                 ('<?xml version="1.0"?>\n<root>\n  <AVEvents/>\n</root>\n', xml)]
        paths = [(self.document, events)]
        for number, (text, expected) in enumerate(cases):
            paths.append((os.path.join(self.scratch, f"typed-{number}.xml"), expected))
            with open(paths[-1][0], "w", encoding="utf-8", newline="") as out:
                out.write(text)
        for path, expected in paths:
            found = run(["xdg-mime", "query", "filetype", path], env=env)
            self.assertEqual(found.stdout.strip(), expected, path + found.stderr)
        default = run(["xdg-mime", "query", "default", "application/x-montavo-events"], env=env)
        self.assertEqual(default.stdout.strip(), "montavo.desktop", default.stderr)

        # Started as a file manager starts it, the program opens the document: its caption
        # names it.
        script = f"""
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>display 2>/dev/null & xvfb=$!
for i in $(seq 100); do [ -s display ] && break; sleep 0.1; done
export DISPLAY=:$(cat display)
for i in $(seq 100); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done
QT_QPA_PLATFORM=xcb {self.program("montavo")} "$1" >montavo.out 2>&1 & pid=$!
for i in $(seq 600); do
  xwininfo -root -tree 2>/dev/null | grep -qF "$CAPTION" && found=1 && break
  kill -0 $pid 2>/dev/null || break
  sleep 0.1
done
kill $pid 2>/dev/null; wait $pid 2>/dev/null
kill $xvfb; wait $xvfb 2>/dev/null
[ -n "$found" ] || {{ cat montavo.out; exit 1; }}
"""
        folder = tempfile.mkdtemp(dir=self.scratch)
        opened = run(["sh", "-c", script, "sh", self.document], cwd=folder,
                     env=dict(env, CAPTION=f'"Montavo - {self.document}"'))
        self.assertEqual(opened.returncode, 0, opened.stdout + opened.stderr)

    def test_lintian_says_nothing_the_readme_does_not_explain(self):
        deb = self.package()
        checked = run(["lintian", "--tag-display-limit", "0", deb])
        self.assertIn(checked.returncode, (0, 1), checked.stderr)  # 2: lintian itself failed
        tags = re.findall(r"^([EW]): montavo: ([\w-]+)(.*)$", checked.stdout, flags=re.M)
        explained = explained_lintian_tags()
        self.assertEqual([f"{kind}: {tag}{rest}" for kind, tag, rest in tags if tag not in explained], [],
                         "lintian's errors and warnings that the README does not explain")

    def package(self):
        """The .deb of this build, made once."""
        if not hasattr(Installed, "deb"):
            packages = os.path.join(self.scratch, "packages")
            made = run(["cpack", "-G", "DEB", "-B", packages], cwd=BUILD)
            self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
            debs = [name for name in os.listdir(packages) if name.endswith(".deb")]
            self.assertEqual(len(debs), 1, debs)
            Installed.deb = os.path.join(packages, debs[0])
        return Installed.deb

    def test_the_debian_package_holds_the_installed_tree_and_depends_on_debian_12_packages(self):
        deb = self.package()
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
        maintainer = run(["dpkg-deb", "-f", deb, "Maintainer"]).stdout.strip()
        self.assertRegex(maintainer, r"^[^<>]+ <[^<>@ ]+@[^<>@ ]+\.[^<>@ ]+>$")
        self.assertNotIn("localhost", maintainer)


if __name__ == "__main__":
    unittest.main()
