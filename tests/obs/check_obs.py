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
