#!/usr/bin/env python3
"""montavo-cli export in the formats editors read: OpenTimelineIO checked against the
fields its published schema gives each object, the Kdenlive project's bin and tracks, and
melt rendering what it can of the Kdenlive project."""

import json
import math
import os
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

CLI = os.environ.get("MONTAVO_CLI", "montavo-cli")

# The fields OpenTimelineIO's serialisation gives each schema it reads (otio-serialized-schema).
OTIO_FIELDS = {
    "Timeline.1": {"global_start_time", "metadata", "name", "tracks"},
    "Stack.1": {"children", "effects", "markers", "metadata", "name", "source_range"},
    "Track.1": {"children", "effects", "kind", "markers", "metadata", "name", "source_range"},
    "Clip.1": {"effects", "markers", "media_reference", "metadata", "name", "source_range"},
    "Gap.1": {"effects", "markers", "metadata", "name", "source_range"},
    "ExternalReference.1": {"available_range", "metadata", "name", "target_url"},
    "Marker.2": {"color", "comment", "marked_range", "metadata", "name"},
    "Effect.1": {"effect_name", "metadata", "name"},
    "TimeRange.1": {"duration", "start_time"},
    "RationalTime.1": {"rate", "value"},
}
MARKER_COLOURS = {"PINK", "RED", "ORANGE", "YELLOW", "GREEN", "CYAN", "BLUE", "PURPLE",
                  "MAGENTA", "BLACK", "WHITE"}
FRAMES = 90


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


class Fixture:
    folder = None

    @classmethod
    def make(cls):
        if cls.folder:
            return cls.folder
        cls.folder = tempfile.mkdtemp(prefix="montavo-editors-")
        for n, source in ((1, "testsrc2"), (2, "smptehdbars"), (3, "testsrc")):
            args = ["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    f"{source}=size=160x120:rate=25"]
            if n == 1:
                args += ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000"]
            args += ["-t", "3.6", "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0",
                     "-pix_fmt", "yuv420p", os.path.join(cls.folder, f"cam{n}.mp4")]
            subprocess.run(args, check=True)

        def event(time, parameters):
            return f"<Event><ID>1</ID><Time>{time}</Time><Parameters {parameters}/></Event>\n"

        events = (event(0, 'Camera="1"') +
                  event(600, 'Camera="2" Effect2="Zoom" ZoomRatio="2" ZoomCenterX="0.4" ZoomCenterY="0.5"') +
                  event(1000, 'Camera="2" EffectL1="PIPL1" PIPL1Camera="1" PIPL1CenterX="0.75" '
                              'PIPL1CenterY="0.75" PIPL1Ratio="0.3"') +
                  event(1800, 'Camera="1"') +
                  event(2200, 'Camera="3" Effect1="HMirror"') +
                  event(2600, 'Camera="2"'))
        sources = "".join(f'<Source Camera="{n}" Offset="0">cam{n}.mp4</Source>' for n in (1, 2, 3))
        with open(os.path.join(cls.folder, "edit.xml"), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<AVEvents><EventTypes>'
                    '<Type><ID>1</ID><Name>Output</Name></Type></EventTypes>'
                    f'<File><TimeFormat>Milliseconds</TimeFormat>{sources}{events}</File></AVEvents>\n')
        return cls.folder


def export(fmt, suffix, *extra):
    folder = Fixture.make()
    out = os.path.join(folder, "edit" + suffix)
    r = run([CLI, "export", "--mode", "pregenerated", os.path.join(folder, "edit.xml"),
             "--format", fmt, "-o", out, *extra])
    assert r.returncode == 0, r.stderr
    return out


class Otio(unittest.TestCase):
    def test_every_object_has_its_schema_fields_and_the_tracks_fill_the_edit(self):
        with open(export("otio", ".otio")) as f:
            timeline = json.load(f)

        def walk(node, path):
            if isinstance(node, dict):
                schema = node.get("OTIO_SCHEMA")
                if schema is not None:
                    self.assertIn(schema, OTIO_FIELDS, path)
                    missing = OTIO_FIELDS[schema] - set(node)
                    self.assertFalse(missing, f"{path}: {schema} lacks {missing}")
                    if schema == "RationalTime.1":
                        self.assertIsInstance(node["rate"], float, path)
                        self.assertGreater(node["rate"], 0, path)
                    if schema == "Marker.2":
                        self.assertIn(node["color"], MARKER_COLOURS, path)
                    if schema == "Track.1":
                        self.assertIn(node["kind"], ("Video", "Audio"), path)
                    if schema == "ExternalReference.1":
                        self.assertTrue(node["target_url"].startswith("file://"), path)
                        self.assertTrue(os.path.isfile(node["target_url"][len("file://"):]), path)
                for key, value in node.items():
                    walk(value, f"{path}.{key}")
            elif isinstance(node, list):
                for i, value in enumerate(node):
                    walk(value, f"{path}[{i}]")

        walk(timeline, "timeline")
        self.assertEqual(timeline["OTIO_SCHEMA"], "Timeline.1")
        tracks = timeline["tracks"]["children"]
        kinds = [t["kind"] for t in tracks]
        self.assertEqual(kinds, ["Video", "Video", "Audio"])
        for track in tracks:
            total = sum(c["source_range"]["duration"]["value"] for c in track["children"])
            self.assertEqual(total, FRAMES, track["name"])
            for clip in track["children"]:
                if clip["OTIO_SCHEMA"] != "Clip.1":
                    continue
                available = clip["media_reference"]["available_range"]
                start = clip["source_range"]["start_time"]["value"]
                end = start + clip["source_range"]["duration"]["value"]
                self.assertLessEqual(end, available["duration"]["value"], clip["name"])
        cameras = [c["name"] for c in tracks[0]["children"]]
        self.assertEqual(cameras, ["Camera 1", "Camera 2", "Camera 2", "Camera 1", "Camera 3", "Camera 2"])
        effects = [[e["effect_name"] for e in c["effects"]] for c in tracks[0]["children"]]
        self.assertEqual(effects, [[], ["Zoom"], [], [], ["Mirror"], []])
        markers = tracks[0]["markers"]
        self.assertEqual([m["marked_range"]["start_time"]["value"] for m in markers], [0, 15, 25, 45, 55, 65])


class Kdenlive(unittest.TestCase):
    def test_every_timeline_clip_is_in_the_bin_and_every_effect_has_its_id(self):
        root = ET.parse(export("kdenlive", ".kdenlive")).getroot()

        def props(element):
            return {p.get("name"): p.text for p in element.findall("property")}

        producers = {p.get("id"): p for p in root.findall("producer")}
        main_bin = [p for p in root.findall("playlist") if p.get("id") == "main_bin"]
        self.assertEqual(len(main_bin), 1)
        bin_props = props(main_bin[0])
        self.assertTrue(bin_props.get("kdenlive:docproperties.version"))
        self.assertEqual(bin_props.get("xml_retain"), "1")
        bin_ids = {props(producers[e.get("producer")]).get("kdenlive:id") for e in main_bin[0].findall("entry")}
        self.assertNotIn(None, bin_ids)
        for playlist in root.findall("playlist"):
            if playlist.get("id") == "main_bin":
                continue
            for entry in playlist.findall("entry"):
                self.assertIn(props(producers[entry.get("producer")]).get("kdenlive:id"), bin_ids)
                self.assertIn(props(entry).get("kdenlive:id"), bin_ids)
        for producer in producers.values():
            for f in producer.findall("filter"):
                self.assertTrue(props(f).get("kdenlive_id"), ET.tostring(f))
        # Each track a tractor of two playlists, the black track first in the timeline.
        tractors = {t.get("id"): t for t in root.findall("tractor")}
        timeline = tractors[root.get("producer")]
        tracks = [t.get("producer") for t in timeline.findall("track")]
        self.assertEqual(tracks[0], "black_track")
        for track in tracks[1:]:
            self.assertEqual(len(tractors[track].findall("track")), 2, track)

    @unittest.skipUnless(shutil.which("melt"), "melt is not installed")
    def test_melt_renders_the_plain_shots_as_montavo_does(self):
        folder = Fixture.make()
        frames = os.path.join(folder, "frames")
        r = run([CLI, "render", "--mode", "pregenerated", os.path.join(folder, "edit.xml"), "--frames", frames])
        self.assertEqual(r.returncode, 0, r.stderr)
        project = export("kdenlive", ".kdenlive")
        video = os.path.join(folder, "kdenlive.mkv")
        subprocess.run(["melt", "-quiet", project, "-consumer", "avformat:" + video, "vcodec=ffv1",
                        "pix_fmt=bgr0", "an=1"], check=True, capture_output=True)

        def decode(args):
            raw = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", *args, "-f", "rawvideo",
                                  "-pix_fmt", "rgb24", "-"], capture_output=True, check=True).stdout
            n = 160 * 120 * 3
            return [raw[i:i + n] for i in range(0, len(raw) - n + 1, n)]

        ours = decode(["-framerate", "25", "-i", os.path.join(frames, "frame%06d.bmp")])
        melts = decode(["-i", video])
        self.assertEqual(len(melts), len(ours))
        # The plain shots: cameras 1, 1, 3 mirrored, 2.
        for n in list(range(0, 15)) + list(range(45, 90)):
            a, b = ours[n], melts[n]
            mse = sum((x - y) ** 2 for x, y in zip(a, b)) / len(a)
            psnr = 99 if mse == 0 else 10 * math.log10(255 * 255 / mse)
            self.assertGreaterEqual(psnr, 35, f"frame {n}")


    @unittest.skipUnless(all(shutil.which(t) for t in ("kdenlive", "Xvfb", "openbox", "dbus-run-session", "xdotool")),
                         "kdenlive, Xvfb, openbox, dbus-run-session and xdotool are needed")
    def test_kdenlive_opens_the_project_with_no_dialog(self):
        project = export("kdenlive", ".kdenlive")
        with Desktop() as desktop:
            desktop.start(["dbus-run-session", "--", "kdenlive", project])
            names = desktop.windows_once("Kdenlive")
            shot = desktop.screenshot("montavo-kdenlive-open.png")
        self.assertTrue(any("Kdenlive" in n for n in names), names)
        # The main window and nothing else: no question about the version, no clip not found.
        self.assertEqual([n for n in names if "Kdenlive" not in n], [], f"{names} (screenshot {shot})")


class Shotcut(unittest.TestCase):
    @unittest.skipUnless(all(shutil.which(t) for t in ("shotcut", "Xvfb", "openbox", "xdotool")),
                         "shotcut, Xvfb, openbox and xdotool are needed")
    def test_the_copy_shotcut_saves_keeps_each_filter_on_its_own_shot(self):
        project = export("mlt", ".mlt")
        with Desktop() as desktop:
            desktop.start(["shotcut", project])
            names = desktop.windows_once("Shotcut")
            self.assertTrue(any("Shotcut" in n for n in names), names)
            self.assertEqual([n for n in names if "Shotcut" not in n], [], names)
            before = os.path.getmtime(project)
            window = desktop.run(["xdotool", "search", "--onlyvisible", "--name", "Shotcut"]).stdout.split()[0]
            desktop.run(["xdotool", "windowactivate", "--sync", window])
            desktop.run(["xdotool", "key", "--window", window, "ctrl+s"])
            import time
            deadline = time.time() + 30
            while os.path.getmtime(project) == before and time.time() < deadline:
                time.sleep(0.5)
            self.assertNotEqual(os.path.getmtime(project), before, "Shotcut did not save")
            time.sleep(1)
        root = ET.parse(project).getroot()
        services = {}
        for element in list(root.findall("producer")) + list(root.findall("chain")):
            services[element.get("id")] = [
                next((p.text for p in f.findall("property") if p.get("name") == "shotcut:filter"), None)
                for f in element.findall("filter")]
        shots = next(p for p in root.findall("playlist")
                     if any(q.get("name") == "shotcut:name" and q.text == "Shots" for q in p.findall("property")))
        filters = [services[e.get("producer")] for e in shots.findall("entry")]
        self.assertEqual(filters, [[], ["affineSizePosition"], [], [], ["avfilter.hflip"], []])


class Desktop:
    """Xvfb with openbox on a free display, and the programs started on it."""

    def __enter__(self):
        import time
        self.home = tempfile.mkdtemp(prefix="montavo-desktop-home-")
        number = next(n for n in range(90, 200) if not os.path.exists(f"/tmp/.X{n}-lock"))
        self.env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                        XDG_DATA_HOME=os.path.join(self.home, ".local/share"), QT_QPA_PLATFORM="xcb",
                        DISPLAY=f":{number}")
        self.processes = [subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", "1600x1000x24"],
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
        time.sleep(1)
        self.start(["openbox"])
        return self

    def start(self, args):
        self.processes.append(subprocess.Popen(args, env=self.env, stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL, start_new_session=True))

    def run(self, args):
        return run(args, env=self.env)

    def windows(self):
        r = self.run(["xdotool", "search", "--onlyvisible", "--name", ".", "getwindowname", "%@"])
        return [n for n in r.stdout.splitlines() if n.strip()]

    def windows_once(self, title, seconds=90):
        """The visible windows a while after one whose title holds title came up."""
        import time
        deadline = time.time() + seconds
        while time.time() < deadline:
            if any(title in n for n in self.windows()):
                time.sleep(8)  # a dialog would come up now, after the document is read
                return self.windows()
            time.sleep(1)
        return self.windows()

    def screenshot(self, name):
        path = os.path.join(tempfile.gettempdir(), name)
        self.run(["import", "-window", "root", path])
        return path

    def __exit__(self, *exc):
        for p in reversed(self.processes):
            try:
                os.killpg(p.pid, 9)
            except (ProcessLookupError, PermissionError):
                p.kill()
            p.wait()
        shutil.rmtree(self.home, ignore_errors=True)
        return False


def tearDownModule():
    if Fixture.folder:
        shutil.rmtree(Fixture.folder, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
