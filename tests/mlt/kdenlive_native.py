#!/usr/bin/env python3
"""The native MLT filters in Kdenlive itself. Under Xvfb, with a HOME, XDG folders and session
bus of its own, and an MLT repository of its own (links to the system's modules plus
libmltkestil.so), Kdenlive finds the native descriptions in the private XDG data folder's
kdenlive/effects. Through its D-Bus calls (addProjectClip, addTimelineClip, addEffect) six
generated clips go onto the timeline, each with one native Kestil effect at its description's
defaults, and the project is saved (Save As, its dialog answered with xdotool). Then hovane's
rectangle is typed into its X, Y, W and H fields and the project saved again under another name.

melt renders both saved projects through the module, and every frame must equal the reference:
emboss `kestil render` at its defaults; a lens at Kdenlive's default rectangle (the whole frame,
which puts the centre on the frame's middle pixel, between the 1/255 steps of By X and By Y)
kestil_lens_at from that centre and radius; hovane with the typed rectangle, which gives what the
bytes TYPED_BYTES give, `kestil render` with those bytes. The clips are lossless (FFV1, BGRA) at
the project's profile (quarter_15, 320x240), so nothing is scaled. A picture of the panel and
the monitor with the typed rectangle goes to SHOT.

kdenlive_native.py MODULE.so MLT_DATA_DIR DESCRIPTION_DIR KESTIL LENS_AT SHOT.png
A program, the module or a description that is missing fails the test.
"""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "frei0r"))
from kdenlive_editor import EFFECTS, FPS, H, W, Kdenlive, kdenlive_home, need, pattern_clips, raw_frames, run, timeline_filters, wait_for  # noqa: E402

# EFFECTS ends with hovane, whose panel is the one on screen when the rectangle is typed.
LENSES = EFFECTS[:4] + ["hovane"]
# Kdenlive's default rectangle, the whole 320x240 frame: centre column 160, row 120 from the
# top, radius 160 (below every lens's Size 255 radius at this width).
DEFAULT_RECT, DEFAULT_PLACE = "0 0 320 240", ("160", "120", "160")
# Typed into hovane's X, Y, W and H: centre column ⌊14 + 50⌋ = 64, row ⌊18 + 30⌋ = 48, radius
# 50, which By X 51, By Y 52 and Size 20 give at 320x240.
TYPED = (14, 18, 100, 60)
TYPED_BYTES = "51,52,20,200,127,10"
# The rectangle's fields in the effect panel at this configuration's layout, and the part of
RECT_FIELDS = [(1020, 658), (1078, 658), (1138, 658), (1236, 658)]
# The clip monitor and the effect panel beside it, for the picture.
SHOT = "[0]crop=458:350:416:40[monitor];[0]crop=378:278:944:495,pad=378:350:0:36:0x31363b[panel];[monitor][panel]hstack"


def private_env(work, module, data, descriptions):
    env = kdenlive_home(work, descriptions, lambda effect: f"kestil_native_{effect}.xml",
                        {"LIBGL_ALWAYS_SOFTWARE": "1", "MLT_REPOSITORY": str(work / "repo"),
                         "MLT_DATA": str(work / "mltdata")})
    # MLT's modules and data, with Kestil's.
    variable = lambda name: run("pkg-config", f"--variable={name}", "mlt-framework-7", text=True).stdout.strip()
    (work / "repo").mkdir()
    (work / "mltdata").mkdir()
    for so in pathlib.Path(variable("moduledir")).glob("*.so"):
        (work / "repo" / so.name).symlink_to(so)
    (work / "repo" / module.name).symlink_to(module)
    for entry in pathlib.Path(variable("mltdatadir")).iterdir():
        (work / "mltdata" / entry.name).symlink_to(entry)
    (work / "mltdata/kestil").symlink_to(data / "kestil")
    return env


def saved_timeline(project):
    """(clip path, [(native service, rect)], first frame, last frame) of each timeline clip."""
    return timeline_filters(project, lambda prop: (prop("mlt_service"), prop("rect"))
                            if (prop("mlt_service") or "").startswith("kestil.") else None)


def rect_of(keyframes):
    """The rectangle of a one-keyframe property ("0=x y w h" or "00:00:00.000=x y w h")."""
    return tuple(float(v) for v in (keyframes or "").split("=")[-1].split()[:4])


def save_as(app, project):
    dialog = app.trigger("file_save_as")
    time.sleep(2)
    app.xdotool("type", "--delay", "5", project)
    app.xdotool("key", "Return")
    wait_for(f"saving {project.name}", lambda: project.exists() and b"</mlt>" in project.read_bytes(), 60)
    dialog.wait(10)


class Check:
    def __init__(self):
        self.failures = 0

    def __call__(self, ok, what):
        print(f"{'ok  ' if ok else 'FAIL'} {what}")
        self.failures += not ok


def check_render(check, work, env, project, kestil, lens_at, typed):
    """melt's frames of PROJECT against the references; TYPED: hovane has the typed rectangle."""
    timeline = saved_timeline(project)
    want_rect = {e: (TYPED if typed and e == "hovane" else rect_of(DEFAULT_RECT)) for e in LENSES}
    want = [(str(work / f"clip-{e}.mkv"), [(f"kestil.{e}", None if e == "emboss" else want_rect[e])]) for e in EFFECTS]
    got = [(c, [(s, r and rect_of(r)) for s, r in n]) for c, n, _, _ in timeline]
    if got != want:
        check(False, f"{project.name}: the saved timeline is {timeline}, not the six clips with one native effect each")
        return
    check(True, f"{project.name} holds the six native effects" + (f", hovane's rect {' '.join(map(str, TYPED))}" if typed else ""))
    total = sum(last - first + 1 for _, _, first, last in timeline)
    out = work / "out.nut"
    run("melt", "-quiet", str(project), f"out={total - 1}", "-consumer", f"avformat:{out}",
        "vcodec=rawvideo", "pix_fmt=bgra", "an=1", "real_time=-1", env=env)
    frames = raw_frames(out)
    size = W * H * 4
    if len(frames) != total * size:
        check(False, f"{project.name}: melt rendered {len(frames) // size} frames, not {total}")
        return
    at = 0
    for (clip, _, first, last), effect in zip(timeline, EFFECTS):
        source = raw_frames(clip)
        for f in range(first, last + 1):
            if effect == "hovane" and typed:
                what = f"kestil render --params {TYPED_BYTES}"
            elif effect == "emboss":
                what = "kestil render at its defaults"
            else:
                what = f"kestil_lens_at centre {DEFAULT_PLACE[0]},{DEFAULT_PLACE[1]} radius {DEFAULT_PLACE[2]}"
            if what.startswith("kestil render"):
                picture = work / "frame.png"
                run("ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "rawvideo", "-pix_fmt", "bgra", "-s", f"{W}x{H}",
                    "-i", "-", "-frames:v", "1", str(picture), input=source[f * size:(f + 1) * size])
                params = ["--params", TYPED_BYTES] if effect == "hovane" else []
                run(str(kestil), "render", effect, str(picture), str(work / "want.png"), "--quiet", *params)
                reference = raw_frames(work / "want.png")
            else:
                reference = run(str(lens_at), effect, str(W), str(H), "-", *DEFAULT_PLACE,
                                input=source[f * size:(f + 1) * size]).stdout
            check(frames[at * size:(at + 1) * size] == reference,
                  f"{project.name} in melt, kestil.{effect}, clip frame {f}: {what}")
            at += 1


def main():
    module, data, descriptions, kestil, lens_at, shot = map(pathlib.Path, sys.argv[1:7])
    need("kdenlive", "melt", "ffmpeg", "Xvfb", "xdotool", "gdbus", "dbus-daemon", "pkg-config", str(kestil), str(lens_at))
    for path in [module] + [descriptions / f"kestil_native_{e}.xml" for e in EFFECTS] + [data / "kestil"]:
        if not path.exists():
            sys.exit(f"FAIL: {path} is missing")
    work = pathlib.Path(tempfile.mkdtemp(prefix="kestil-kdenlive-native-"))
    check = Check()
    try:
        env = private_env(work, module.resolve(), data.resolve(), descriptions)
        clips = pattern_clips(work, 4)
        defaults, placed = work / "defaults.kdenlive", work / "placed.kdenlive"
        started = time.monotonic()
        app = Kdenlive(work, env)
        try:
            app.put_on_timeline(clips, [f"kestil.{effect}" for effect in EFFECTS])
            app.show_panel()
            save_as(app, defaults)
            for (x, y), value in zip(RECT_FIELDS, TYPED):
                app.xdotool("mousemove", x, y, "click", "--repeat", "2", "1")
                time.sleep(0.3)
                app.xdotool("key", "ctrl+a")
                app.xdotool("type", value)
                app.xdotool("key", "Return")
                time.sleep(0.5)
            app.xdotool("mousemove", 1600, 1000)  # no tooltip over the panel
            time.sleep(1)
            app.screenshot(work / "screen.png")
            save_as(app, placed)
        finally:
            app.close()
        print(f"Kdenlive made and saved both projects in {time.monotonic() - started:.1f} s")
        run("ffmpeg", "-nostdin", "-y", "-v", "error", "-i", str(work / "screen.png"), "-filter_complex", SHOT, str(shot))
        log = (work / "kdenlive.log").read_text(errors="replace")
        check(all(f'parsing of  "kestil.{e}"' in log for e in EFFECTS) and 'not available: "kestil.' not in log,
              "Kdenlive read the six native descriptions from its XDG data folder and found their filters")
        melt_env = dict(os.environ, MLT_REPOSITORY=env["MLT_REPOSITORY"], MLT_DATA=env["MLT_DATA"])
        check_render(check, work, melt_env, defaults, kestil, lens_at, typed=False)
        check_render(check, work, melt_env, placed, kestil, lens_at, typed=True)
    except (RuntimeError, subprocess.CalledProcessError) as e:
        detail = e.stderr.decode(errors="replace").strip() if isinstance(getattr(e, "stderr", None), bytes) else ""
        check(False, f"{e} {detail}")
    finally:
        if check.failures:
            print(f"{check.failures} checks failed (kept {work} for a look)")
        else:
            shutil.rmtree(work)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
