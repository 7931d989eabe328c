#!/usr/bin/env python3
"""The kestil-obs filters in libobs (under Xvfb) against kestil render.

    check_obs.py frames|bad|bench HARNESS MODULE-DIR KESTIL

frames: every filter over pictures of several sizes (odd ones included), settings changed
between frames, each frame byte for byte what `kestil render` makes of the same picture with
the same bytes; emboss's difference from kestil render measured over random pictures and all
methods (no channel off by more than one).
bad:    sources of 0 x 0, 1 x 1 and past the filters' range, a setting out of range and
        textures that cannot be made: the frame passes through unchanged, one line in the log.
bench:  the lens against a pass-through filter at 1920 x 1080, and the map build while a
        setting moves every frame.
A missing harness, module, kestil or xvfb-run fails.
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

EFFECTS = ["vantrel", "sperrow", "bodrin", "thessal", "hovane", "emboss"]


def write_png(path, width, height, bgra):
    """An opaque 8-bit RGB PNG of BGRA pixels (alpha dropped)."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        row = bgra[y * width * 4:(y + 1) * width * 4]
        for x in range(width):
            rows += bytes((row[4 * x + 2], row[4 * x + 1], row[4 * x]))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(bytes(rows), 6)))
        f.write(chunk(b"IEND", b""))


def random_picture(rng, width, height, smooth):
    """Opaque BGRA: noise, or (smooth) gradients with a little noise, as camera pictures are."""
    out = bytearray(width * height * 4)
    for y in range(height):
        for x in range(width):
            i = 4 * (y * width + x)
            if smooth:
                b = (x * 255 // max(1, width - 1) + rng.randrange(6)) & 0xFF
                g = (y * 255 // max(1, height - 1) + rng.randrange(6)) & 0xFF
                r = ((x + y) * 3 + rng.randrange(6)) & 0xFF
            else:
                b, g, r = rng.randrange(256), rng.randrange(256), rng.randrange(256)
            out[i:i + 4] = bytes((b, g, r, 255))
    return out


class Run:
    def __init__(self, harness, module_dir, kestil, work):
        self.harness, self.module_dir, self.kestil, self.work = harness, module_dir, kestil, work

    def harness_run(self, commands, env=None):
        """Runs the harness under a virtual X display; returns (stdout, log)."""
        module = os.path.join(self.module_dir, "bin", "64bit", "kestil-obs.so")
        data = os.path.join(self.module_dir, "data")
        p = subprocess.run(
            ["xvfb-run", "-a", "-s", "-screen 0 1024x768x24", self.harness, module, data],
            input="\n".join(commands) + "\n", capture_output=True, text=True, timeout=1200,
            env=dict(os.environ, **(env or {})))
        if p.returncode != 0:
            sys.exit("FAIL: the harness ended with %d:\n%s" % (p.returncode, tail(p.stderr)))
        return p.stdout, p.stderr

    def reference(self, effect, picture, params, out_raw):
        """kestil render's pixels of the picture (BGRA, top row first)."""
        png = out_raw + ".png"
        subprocess.run([self.kestil, "render", effect, picture, png, "--params", ",".join(map(str, params)),
                        "--quiet"], check=True)
        return raw_of_png(png)


def tail(text, lines=40):
    return "\n".join([l for l in text.splitlines() if "keycode" not in l][-lines:])


def raw_of_png(path):
    p = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "bgra", "-"],
                       capture_output=True, check=True)
    return p.stdout


def labels_of(kestil, effect):
    """The setting names of an effect's bytes, from kestil info ("By X" is by_x), with defaults."""
    out = subprocess.run([kestil, "info", effect], capture_output=True, text=True, check=True).stdout
    names, defaults = [], []
    for line in out.splitlines():
        line = line.strip()
        if line.startswith("parameter ") and '"' in line:
            label = line.split('"')[1]
            names.append(label.lower().replace(" ", "_"))
            defaults.append(int(line.split("dialog default ")[1].split()[0]))
    if not names:
        sys.exit("FAIL: kestil info %s lists no parameters" % effect)
    return names, defaults


def settings_sequence(rng, effect, defaults):
    """Parameter blocks to go through one after another: defaults, fixed ones, random ones."""
    fixed = {
        "vantrel": [90, 170, 60, 230, 80, 200, 40], "thessal": [90, 170, 60, 230, 80, 200, 40],
        "sperrow": [150, 110, 70, 180, 30, 220], "bodrin": [77, 153, 90, 230, 60, 5],
        "hovane": [77, 153, 90, 230, 60, 5], "emboss": [180, 40, 200, 2],
    }[effect]
    blocks = [list(defaults), fixed]
    for _ in range(2):
        block = [rng.randrange(256) for _ in defaults]
        if effect == "emboss":
            block[3] = rng.randrange(3)
        blocks.append(block)
    if effect == "emboss":
        blocks += [[200, 50, 127, 0], [200, 50, 127, 1], [255, 255, 0, 1], [120, 80, 1, 0], [255, 100, 3, 2]]
    return blocks


def frames(run):
    rng = random.Random(20)
    sizes = [(101, 77), (64, 48), (37, 2), (1, 13), (320, 181)]
    pictures = []
    for i, (w, h) in enumerate(sizes):
        path = os.path.join(run.work, "in-%dx%d.png" % (w, h))
        write_png(path, w, h, random_picture(rng, w, h, smooth=i % 2 == 1))
        pictures.append((path, w, h))
    commands, checks = [], []  # checks: (raw file, list of acceptable references, what)
    n = 0
    for effect in EFFECTS:
        names, defaults = labels_of(run.kestil, effect)
        blocks = settings_sequence(rng, effect, defaults)
        for path, w, h in pictures:
            commands += ["source " + path, "filter kestil_" + effect, "settle"]
            previous = None
            for k, block in enumerate(blocks):
                commands.append("set " + " ".join("%s %d" % nv for nv in zip(names, block)))
                if effect != "emboss" and previous is not None:
                    # Drawn before the new map is there: the previous map's frame, or the new one.
                    n += 1
                    early = os.path.join(run.work, "f%d.raw" % n)
                    commands.append("render " + early)
                    checks.append((early, [(effect, path, tuple(previous)), (effect, path, tuple(block))],
                                   "%s %dx%d frame right after %s" % (effect, w, h, block)))
                commands.append("settle")
                n += 1
                out = os.path.join(run.work, "f%d.raw" % n)
                commands.append("render " + out)
                checks.append((out, [(effect, path, tuple(block))], "%s %dx%d %s" % (effect, w, h, block)))
                previous = block
    # The hotkey: off is the picture itself, on again the filter.
    path, w, h = pictures[0]
    commands += ["source " + path, "filter kestil_hovane", "settle", "toggle"]
    off = os.path.join(run.work, "off.raw")
    on = os.path.join(run.work, "on.raw")
    commands += ["render " + off, "toggle", "render " + on, "hotkeys"]
    # Taken off its source, the filter's hotkey goes with it at once (the source may end first).
    commands += ["filter test_passthrough", "hotkeys"]
    # Follow the mouse: the lens centre on the pointer, scaled from the 1024 x 768 screen.
    path, w, h = pictures[4]
    names, defaults = labels_of(run.kestil, "sperrow")
    commands += ["source " + path, "filter kestil_sperrow", "setbool follow_mouse 1"]
    for px, py in ((100, 700), (1000, 20), (512, 384)):
        n += 1
        out = os.path.join(run.work, "f%d.raw" % n)
        commands += ["pointer %d %d" % (px, py), "render " + out, "settle", "render " + out]
        block = list(defaults)
        block[0] = nearest(lambda b: (2 * w * b + 255) // 510, px * w // 1024)
        block[1] = nearest(lambda b: (2 * h * (255 - b) + 255) // 510, h - 1 - py * h // 768)
        checks.append((out, [("sperrow", path, tuple(block))], "sperrow following the pointer at %d, %d" % (px, py)))
    stdout, _ = run.harness_run(commands)
    counts = [line.split()[1] for line in stdout.splitlines() if line.startswith("hotkeys ")]

    references = {}
    failures = 0
    emboss_bytes = emboss_off = emboss_max = 0
    for raw, wanted, what in checks:
        with open(raw, "rb") as f:
            got = f.read()
        refs = []
        for key in wanted:
            if key not in references:
                references[key] = run.reference(key[0], key[1], key[2], os.path.join(run.work, "ref%d" % len(references)))
            refs.append(references[key])
        if any(got == ref for ref in refs):
            if wanted[0][0] == "emboss":
                emboss_bytes += len(got)
            continue
        if wanted[0][0] == "emboss" and len(got) == len(refs[0]):
            diffs = [abs(a - b) for a, b in zip(got, refs[0]) if a != b]
            emboss_bytes += len(got)
            emboss_off += len(diffs)
            emboss_max = max(emboss_max, max(diffs))
            if max(diffs) <= 1:
                continue
        failures += 1
        print("FAIL %s: %s" % (what, first_difference(got, refs[0])))
    picture = raw_of_png(pictures[0][0])
    hovane = run.reference("hovane", pictures[0][0], labels_of(run.kestil, "hovane")[1], os.path.join(run.work, "h"))
    for raw, want, what in ((off, picture, "off"), (on, hovane, "on again")):
        with open(raw, "rb") as f:
            if f.read() != want:
                failures += 1
                print("FAIL the hotkey did not switch the filter %s" % what)
    if counts != ["1", "0"]:
        failures += 1
        print("FAIL kestil hotkeys with the filter on its source and after it was taken off: %s, 1 and 0 wanted"
              % counts)
    print("%d frames compared; emboss: %d of %d bytes off by one, none by more (largest difference %d)" %
          (len(checks), emboss_off, emboss_bytes, emboss_max))
    return failures


def nearest(centre, target):
    """The byte whose centre comes nearest the target (the first of equals)."""
    return min(range(256), key=lambda b: (abs(centre(b) - target), b))


def first_difference(got, want):
    if len(got) != len(want):
        return "%d bytes, %d wanted" % (len(got), len(want))
    for i, (a, b) in enumerate(zip(got, want)):
        if a != b:
            return "byte %d (pixel %d, channel %d) is %d, %d wanted" % (i, i // 4, i % 4, a, b)
    return "same"


def log_lines(log, what):
    return [l for l in log.splitlines() if "[kestil-obs]" in l and what in l]


def bad(run):
    """Each bad input: the frame passes through unchanged, one line in the log, no crash."""
    failures = 0
    rng = random.Random(5)
    picture = os.path.join(run.work, "bad.png")
    write_png(picture, 40, 30, random_picture(rng, 40, 30, smooth=False))
    single = os.path.join(run.work, "one.png")
    write_png(single, 1, 1, bytes((10, 20, 30, 255)))
    plain = raw_of_png(picture)
    blank = bytes((191, 128, 64, 255))  # the test source's colour, BGRA
    cases = [  # (what, commands, log text, output file, pixels wanted)
        ("0 x 0 source", ["blank 0 0", "filter kestil_vantrel", "render {out} 4 4", "render {out} 4 4"],
         "has no pixels", None),
        ("1 x 1 source", ["source " + single, "filter kestil_bodrin", "render {out}", "render {out}"],
         "single pixel", raw_of_png(single)),
        ("1 x 1 emboss", ["source " + single, "filter kestil_emboss", "render {out}", "render {out}"],
         "single pixel", raw_of_png(single)),
        ("source wider than the range", ["blank 20000 8", "filter kestil_thessal", "render {out} 16 8",
                                         "render {out} 16 8"], "larger than the filter takes", blank * 16 * 8),
        ("source past the pixel range", ["blank 9000 8000", "filter kestil_emboss", "render {out} 16 8",
                                         "render {out} 16 8"], "larger than the filter takes", blank * 16 * 8),
        ("size 300", ["source " + picture, "filter kestil_sperrow", "set size 300", "render {out}", "render {out}"],
         "setting size is 300", plain),
        ("by_x -1", ["source " + picture, "filter kestil_hovane", "set by_x -1", "render {out}", "render {out}"],
         "setting by_x is -1", plain),
        ("method 3", ["source " + picture, "filter kestil_emboss", "set method 3", "render {out}", "render {out}"],
         "setting method is 3", plain),
    ]
    for i, (what, commands, text, want) in enumerate(cases):
        out = os.path.join(run.work, "bad%d.raw" % i)
        _, log = run.harness_run([c.format(out=out) for c in commands])
        lines = log_lines(log, text)
        ok = True
        if len(lines) != 1:
            ok = False
            failures += 1
            print("FAIL %s: %d log lines saying \"%s\", one wanted:\n%s" % (what, len(lines), text, tail(log, 8)))
        if want is not None and open(out, "rb").read() != want:
            ok = False
            failures += 1
            print("FAIL %s: the frame did not pass through unchanged" % what)
        if ok:
            print("ok   %s: passed through, logged %s" % (what, lines[0].split("]: ", 1)[-1]))
    # Textures that cannot be made: a lens and emboss (whose whole sensitivity needs its table).
    for effect in ("vantrel", "emboss"):
        out = os.path.join(run.work, "notex-%s.raw" % effect)
        _, log = run.harness_run(["source " + picture, "filter kestil_" + effect, "settle", "render " + out,
                                  "render " + out], env={"KESTIL_OBS_FAIL_TEXTURES": "1"})
        lines = log_lines(log, "could not be made")
        if len(lines) != 1 or open(out, "rb").read() != plain:
            failures += 1
            print("FAIL %s without textures: %d log lines, frame %s" %
                  (effect, len(lines), "unchanged" if open(out, "rb").read() == plain else "changed"))
        else:
            print("ok   %s without textures: passed through, logged once" % effect)
    return failures


def bench(run):
    rng = random.Random(8)
    path = os.path.join(run.work, "hd.png")
    write_png(path, 1920, 1080, random_picture(rng, 1920, 1080, smooth=True))
    # In turns, so that a busy machine weighs on all alike; the median of the rounds.
    rounds = 7
    commands = ["source " + path]
    for _ in range(rounds):
        commands += ["filter test_passthrough", "bench 20", "filter kestil_vantrel", "settle", "bench 20",
                     "filter kestil_emboss", "settle", "bench 20"]
    commands += ["filter kestil_vantrel", "settle", "mapbench 30"]
    out, _ = run.harness_run(commands)
    figures = [float(l.split()[1]) for l in out.splitlines() if l.startswith(("bench", "mapbench"))]
    median = lambda v: sorted(v)[len(v) // 2]
    pass_ms, lens_ms, emboss_ms = (median(figures[k:3 * rounds:3]) for k in range(3))
    ratio = median([figures[3 * i + 1] / figures[3 * i] for i in range(rounds)])
    map_ms = figures[-1]
    print("1920 x 1080 on llvmpipe (CPU time: Mesa renders on the processor), each frame read back,")
    print("median of %d rounds of 20 frames:" % rounds)
    print("  pass-through %.2f ms/frame, vantrel %.2f ms (%.2fx, median of the rounds' ratios), emboss %.2f ms" %
          (pass_ms, lens_ms, ratio, emboss_ms))
    print("  size changed every frame, each frame drawn once its map is there: %.1f ms/frame" % map_ms)
    return 0


def main():
    if len(sys.argv) != 5 or sys.argv[1] not in ("frames", "bad", "bench"):
        sys.exit(__doc__)
    mode, harness, module_dir, kestil = sys.argv[1:]
    for program in ("xvfb-run", "ffmpeg"):
        if not shutil.which(program):
            sys.exit("FAIL: %s is not installed (scripts/install-deps installs it)" % program)
    for path in (harness, kestil, os.path.join(module_dir, "bin", "64bit", "kestil-obs.so")):
        if not os.path.exists(path):
            sys.exit("FAIL: %s is missing" % path)
    work = tempfile.mkdtemp(prefix="kestil-obs-")
    try:
        failures = {"frames": frames, "bad": bad, "bench": bench}[mode](Run(harness, module_dir, kestil, work))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        sys.exit("%d failures" % failures)
    print("all passed")


if __name__ == "__main__":
    main()
