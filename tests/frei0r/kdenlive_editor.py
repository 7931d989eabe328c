#!/usr/bin/env python3
"""The six frei0r filters in Kdenlive itself: under Xvfb, with a HOME and XDG folders of its
own, Kdenlive starts on a new project; through its D-Bus calls (addProjectClip,
addTimelineClip, addEffect) six generated clips go onto the timeline, each with one Kestil
effect at the defaults of its generated description; on the last (hovane) three sliders are
then typed into with xdotool. Save As is triggered through the action's D-Bus object and its
file dialog answered with xdotool. melt then renders the saved project, and every frame must
equal `kestil render` of the same clip frame at the effect's defaults (hovane: with the typed
bytes). Kdenlive opens the saved project once more, and its hovane sliders must look as they
did when typed (values that six decimals of byte/255 would bring back one lower). The clips
are lossless (FFV1, BGRA) at the size of the project's profile (quarter_15, 320x240), so
nothing is scaled. A screenshot of the effect panel at the defaults goes to SHOT.

kdenlive_editor.py FILTER_DIR DESCRIPTION_DIR KESTIL SHOT.png
A program that is missing fails the test.
"""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

# hovane last: its panel is the one on screen for the screenshot.
EFFECTS = ["vantrel", "sperrow", "bodrin", "thessal", "emboss", "hovane"]
# Typed into hovane's first three sliders ("By X", "By Y", "Size"): each b/255 has six
# decimals that round down, so Kdenlive would show b - 1 after a reload.
TYPED = [125, 27, 55]
HOVANE_BYTES = ",".join(map(str, TYPED + [200, 127, 10]))  # and hovane's defaults for the rest
# Where this configuration's window has them on this screen: the effect panel's tab (it
# shares the corner with the audio mixer) and the value of its first slider, a row apart.
PANEL_TAB = (1094, 784)
FIRST_VALUE, ROW = (1290, 636), 30
# The numbers at the right of the three sliders' rows (the bars' ends may differ by a pixel),
# and the same column of the panel, whose rows may sit higher or lower after a reload.
SLIDERS = "crop=100:90:1222:622"
PANEL = "crop=100:360:1222:440"
W, H, FPS, FRAMES = 320, 240, 15, 4


def need(*programs):
    for program in programs:
        if not shutil.which(program):
            sys.exit(f"FAIL: {program} is not installed (scripts/install-deps installs it)")


def run(*args, **kw):
    return subprocess.run(args, check=True, capture_output=True, **kw)


def wait_for(what, ready, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if ready():
            return
        time.sleep(0.2)
    raise RuntimeError(f"Kdenlive: {what} did not happen within {seconds} s")


def raw_frames(path):
    """A picture or clip as raw BGRA frames."""
    return run("ffmpeg", "-nostdin", "-v", "error", "-i", str(path), "-f", "rawvideo", "-pix_fmt", "bgra", "-").stdout


class Kdenlive:
    """Kdenlive on a display of its own, with a session bus of its own."""

    def __init__(self, work, env, *args):
        self.work, self.env = work, env
        # A display number no other X server holds, which Xvfb itself picks.
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.display = ":" + self.xvfb.stdout.readline().decode().strip()
        env["DISPLAY"] = self.display
        bus = run("dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1",
                  env=env, text=True).stdout.split()
        self.bus_pid = int(bus[1])
        env["DBUS_SESSION_BUS_ADDRESS"] = bus[0]
        wait_for("the X display", lambda: subprocess.run(["xdotool", "getmouselocation"], env=env,
                                                          capture_output=True).returncode == 0, 10)
        self.log = open(work / "kdenlive.log", "ab")
        self.app = subprocess.Popen(["kdenlive", *args], env=env, stdout=self.log, stderr=subprocess.STDOUT)
        self.service = f"org.kde.kdenlive-{self.app.pid}"
        wait_for("its D-Bus interface", lambda: b"addEffect" in self.gdbus("introspect", "-o", "/kdenlive/MainWindow_1"), 240)

    def gdbus(self, verb, *args):
        r = subprocess.run(["gdbus", verb, "--session", "-d", self.service, *args], env=self.env, capture_output=True)
        return r.stdout if r.returncode == 0 else b""

    def call(self, method, *args):
        out = subprocess.run(["gdbus", "call", "--session", "-d", self.service, "-o", "/kdenlive/MainWindow_1",
                              "-m", "org.kde.kdenlive.MainWindow." + method, *args], env=self.env, capture_output=True)
        if out.returncode != 0:
            raise RuntimeError(f"Kdenlive's {method}{args}: {out.stderr.decode().strip()}")

    def trigger(self, action):
        # Save As opens a modal dialog: the call returns when it closes, so it is not waited for.
        return subprocess.Popen(["gdbus", "call", "--session", "-d", self.service, "-o",
                                 "/kdenlive/MainWindow_1/actions/" + action, "-m", "org.qtproject.Qt.QAction.trigger"],
                                env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def screenshot(self, path, crop="null"):
        run("ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "x11grab", "-video_size", "1600x1000", "-draw_mouse", "0",
            "-i", self.display, "-frames:v", "1", "-vf", crop, str(path), env=self.env)

    def xdotool(self, *args):
        subprocess.run(["xdotool", *map(str, args)], env=self.env, check=True)

    def put_on_timeline(self, clips, services):
        """Each clip into the bin, then onto the timeline with the filter of its service."""
        for clip in clips:
            self.call("addProjectClip", str(clip))
        time.sleep(3)  # the bin loads the clips in the background
        for clip, service in zip(clips, services):
            self.call("addTimelineClip", str(clip))
            time.sleep(0.5)
            self.call("addEffect", service)
            time.sleep(0.5)

    def show_panel(self):
        self.xdotool("mousemove", *PANEL_TAB, "click", "1")
        time.sleep(1)

    def close(self):
        for p in (self.app, self.xvfb):
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
        try:
            os.kill(self.bus_pid, 15)
        except ProcessLookupError:
            pass
        self.log.close()


def kdenlive_home(work, descriptions, file_of, extra):
    """The environment of a Kdenlive with a home of its own under work, holding a new project's
    settings and the descriptions file_of(effect) from descriptions; extra adds to it."""
    home = work / "home"
    env = {"PATH": os.environ["PATH"], "HOME": str(home), "XDG_CONFIG_HOME": str(home / ".config"),
           "XDG_DATA_HOME": str(home / ".local/share"), "XDG_CACHE_HOME": str(home / ".cache"),
           "XDG_RUNTIME_DIR": str(home / "run"), "XDG_DATA_DIRS": "/usr/share", "XDG_CONFIG_DIRS": "/etc/xdg",
           "QT_QPA_PLATFORM": "xcb", "LANG": "C.UTF-8", **extra}
    (home / "run").mkdir(parents=True, mode=0o700)
    (home / ".config").mkdir()
    # A new project at the clips' size, and no question about the first clip's profile.
    (home / ".config/kdenliverc").write_text("[misc]\ncheckfirstprojectclip=false\n\n[unmanaged]\ndefault_profile=quarter_15\n")
    # The descriptions where a user install (--prefix ~/.local) puts them.
    effects = home / ".local/share/kdenlive/effects"
    effects.mkdir(parents=True)
    for effect in EFFECTS:
        shutil.copy(descriptions / file_of(effect), effects)
    return env


def private_env(work, descriptions, filters):
    return kdenlive_home(work, descriptions, lambda effect: f"kestil_{effect}.xml", {"FREI0R_PATH": str(filters)})


def pattern_clips(work, frames):
    """One clip of `frames` frames for each effect, each from other frames of the pattern, so that
    a clip out of place shows."""
    clips = []
    for i, effect in enumerate(EFFECTS):
        clip = work / f"clip-{effect}.mkv"
        run("ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", f"testsrc2=size={W}x{H}:rate={FPS}",
            "-vf", f"trim=start_frame={7 * i},setpts=PTS-STARTPTS", "-frames:v", str(frames), "-c:v", "ffv1", "-pix_fmt", "bgra",
            str(clip))
        clips.append(clip)
    return clips


def timeline_filters(project, keep):
    """(clip path, [keep(filter property) for each filter kept], first frame, last frame) of each
    timeline clip, in order. keep(prop) gives what to keep of a filter, or None to pass it over;
    prop(name) is the filter's property of that name."""
    root = ET.parse(project).getroot()
    producers = {p.get("id"): p for p in root.iter("producer")}
    prop = lambda element, name: next((p.text for p in element.findall("property") if p.get("name") == name), None)
    frame = lambda clock: round(sum(float(x) * f for x, f in zip(reversed(clock.split(":")), (1, 60, 3600))) * FPS)
    clips = []
    for playlist in root.iter("playlist"):
        if playlist.get("id") == "main_bin":
            continue
        for entry in playlist.findall("entry"):
            producer = producers[entry.get("producer")]
            kept = [keep(lambda name, f=f: prop(f, name)) for f in producer.findall("filter")]
            clips.append((str(pathlib.Path(root.get("root", ".")) / prop(producer, "resource")),
                          [k for k in kept if k is not None], frame(entry.get("in")), frame(entry.get("out"))))
    return clips


def saved_timeline(project):
    """(clip path, Kestil frei0r services, first frame, last frame) of each timeline clip."""
    return timeline_filters(project, lambda prop: s if (s := prop("mlt_service") or "").startswith("frei0r.kestil_") else None)


def main():
    filters, descriptions, kestil, shot = map(pathlib.Path, sys.argv[1:5])
    need("kdenlive", "melt", "ffmpeg", "Xvfb", "xdotool", "gdbus", "dbus-daemon", str(kestil))
    work = pathlib.Path(tempfile.mkdtemp(prefix="kestil-kdenlive-"))
    failures = 0
    try:
        env = private_env(work, descriptions, filters)
        clips = pattern_clips(work, FRAMES)
        project = work / "kestil.kdenlive"
        started = time.monotonic()
        app = Kdenlive(work, env)
        try:
            app.put_on_timeline(clips, [f"frei0r.kestil_{effect}" for effect in EFFECTS])
            app.show_panel()
            app.screenshot(work / "screen.png")
            for row, value in enumerate(TYPED):
                app.xdotool("mousemove", FIRST_VALUE[0], FIRST_VALUE[1] + row * ROW, "click", "--repeat", "2", "1")
                time.sleep(0.3)
                app.xdotool("key", "ctrl+a")
                app.xdotool("type", value)
                app.xdotool("key", "Return")
                time.sleep(0.5)
            app.xdotool("mousemove", *PANEL_TAB)  # no tooltip over the sliders
            time.sleep(0.5)
            app.screenshot(work / "typed.png", SLIDERS)
            dialog = app.trigger("file_save_as")
            time.sleep(2)
            app.xdotool("type", "--delay", "5", project)
            app.xdotool("key", "Return")
            wait_for("saving the project", lambda: project.exists() and b"</mlt>" in project.read_bytes(), 60)
            dialog.wait(10)
        finally:
            app.close()
        print(f"Kdenlive made and saved the project in {time.monotonic() - started:.1f} s")
        # The project opened again: hovane's bin clip selected (addTimelineClip selects it
        # before it adds a copy to the timeline, which is not saved), its sliders shown.
        app = Kdenlive(work, env, str(project))
        try:
            time.sleep(3)
            app.call("addTimelineClip", str(clips[-1]))
            time.sleep(1)
            app.show_panel()
            app.xdotool("mousemove", *PANEL_TAB)
            time.sleep(0.5)
            app.screenshot(work / "reloaded.png", PANEL)
        finally:
            app.close()
        typed, reloaded, row = raw_frames(work / "typed.png"), raw_frames(work / "reloaded.png"), 100 * 4
        if any(reloaded[y * row:y * row + len(typed)] == typed for y in range(360 - 90 + 1)):
            print(f"ok   Kdenlive shows the typed {TYPED} again after a save and reload")
        else:
            print(f"FAIL Kdenlive's sliders after a reload (reloaded.png) differ from those typed {TYPED} (typed.png)")
            failures += 1
        # The effect panel with hovane's sliders, at the lower right of the window.
        run("ffmpeg", "-nostdin", "-y", "-v", "error", "-i", str(work / "screen.png"), "-vf", "crop=392:306:942:492",
            str(shot))

        profile = ET.parse(project).getroot().find("profile")
        if (profile.get("width"), profile.get("height"), profile.get("frame_rate_num")) != (str(W), str(H), str(FPS)):
            print(f"FAIL the project's profile is {profile.attrib}, not the clips' {W}x{H} at {FPS} fps")
            failures += 1
            return 1
        timeline = saved_timeline(project)
        want_clips = [(str(c), [f"frei0r.kestil_{e}"]) for c, e in zip(clips, EFFECTS)]
        if [(c, s) for c, s, _, _ in timeline] != want_clips:
            print(f"FAIL the saved timeline is {timeline}, not the six clips with one effect each")
            failures += 1
            return 1
        total = sum(last - first + 1 for _, _, first, last in timeline)
        melt_env = dict(os.environ, FREI0R_PATH=str(filters))
        run("melt", "-quiet", str(project), f"out={total - 1}", "-consumer", f"avformat:{work / 'out.nut'}",
            "vcodec=rawvideo", "pix_fmt=bgra", "an=1", "real_time=-1", env=melt_env)
        got = raw_frames(work / "out.nut")
        size = W * H * 4
        if len(got) != total * size:
            print(f"FAIL melt rendered {len(got) // size} frames of the project, not {total}")
            failures += 1
            return 1
        at = 0
        for (clip, services, first, last), effect in zip(timeline, EFFECTS):
            for f in range(first, last + 1):
                picture = work / "frame.png"
                run("ffmpeg", "-nostdin", "-y", "-v", "error", "-i", clip, "-vf", f"select=eq(n\\,{f})",
                    "-frames:v", "1", str(picture))
                params = ["--params", HOVANE_BYTES] if effect == "hovane" else []
                run(str(kestil), "render", effect, str(picture), str(work / "want.png"), "--quiet", *params)
                want = raw_frames(work / "want.png")
                if got[at * size:(at + 1) * size] == want:
                    print(f"ok   Kdenlive project, kestil_{effect} {' '.join(params) or 'at its defaults'}, "
                          f"clip frame {f}")
                else:
                    print(f"FAIL Kdenlive project, kestil_{effect} {' '.join(params) or 'at its defaults'}, "
                          f"clip frame {f}: melt's frame differs from kestil render")
                    failures += 1
                at += 1
    except (RuntimeError, subprocess.CalledProcessError) as e:
        detail = e.stderr.decode(errors="replace").strip() if getattr(e, "stderr", None) else ""
        print(f"FAIL {e} {detail}")
        failures += 1
    finally:
        if failures:
            print(f"(kept {work} for a look)")
        else:
            shutil.rmtree(work)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
