#!/usr/bin/env python3
"""The built frei0r filters against their generated Kdenlive descriptions, read as Kdenlive
22.12 reads them, and every filter exporting the frei0r API alone.

Kdenlive's rule: `default` is in the filter's units, `min` and `max` in the slider's, and the
slider is value * factor, cut to a whole number. A value the user sets is saved with six
decimals (in MLT's "%g" form for small values). The filter takes a value v to the byte
round(v * 255). So for every byte a slider offers, the value Kdenlive saves for it must come
back as the same slider position and reach the filter as that byte; the default must show and
reach the filter as the filter's own default byte; the range is the dialog's; the method list's
values are the filter's three methods. Each parameter's comment is the meaning the filter's own
explanation starts with.

check_filters.py FILTER_DIR KDENLIVE_DIR
"""
import ctypes
import math
import pathlib
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

API = {"f0r_init", "f0r_deinit", "f0r_get_plugin_info", "f0r_get_param_info", "f0r_construct",
       "f0r_destruct", "f0r_set_param_value", "f0r_get_param_value", "f0r_update", "f0r_update2"}
# Every effect of the list of effects (cmake/effects.txt).
EFFECTS = subprocess.run([str(pathlib.Path(__file__).resolve().parents[2] / "cmake" / "effect-names")],
                         check=True, capture_output=True, text=True).stdout.split()


class PluginInfo(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("author", ctypes.c_char_p), ("plugin_type", ctypes.c_int),
                ("color_model", ctypes.c_int), ("frei0r_version", ctypes.c_int), ("major_version", ctypes.c_int),
                ("minor_version", ctypes.c_int), ("num_params", ctypes.c_int), ("explanation", ctypes.c_char_p)]


class ParamInfo(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("type", ctypes.c_int), ("explanation", ctypes.c_char_p)]


def filter_params(path):
    """(name, explanation, default value) of each parameter, from the filter itself."""
    lib = ctypes.CDLL(str(path))
    lib.f0r_construct.restype = ctypes.c_void_p
    lib.f0r_construct.argtypes = [ctypes.c_uint, ctypes.c_uint]
    lib.f0r_get_param_value.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int]
    lib.f0r_destruct.argtypes = [ctypes.c_void_p]
    assert lib.f0r_init() == 1
    info = PluginInfo()
    lib.f0r_get_plugin_info(ctypes.byref(info))
    inst = lib.f0r_construct(16, 16)
    params = []
    for i in range(info.num_params):
        p = ParamInfo()
        lib.f0r_get_param_info(ctypes.byref(p), i)
        value = ctypes.c_double()
        lib.f0r_get_param_value(inst, ctypes.byref(value), i)
        params.append((p.name.decode(), p.explanation.decode(), value.value))
    lib.f0r_destruct(inst)
    return info.name.decode(), params


def filter_byte(value):
    """The byte the filter makes of a value: clamped to 0-1, times 255, rounded half away."""
    return math.floor(min(max(value, 0.0), 1.0) * 255 + 0.5)


def shown(value, factor):
    """Kdenlive's slider for a value: value * factor, cut to a whole number."""
    return int(value * factor)


def saved(value):
    """The forms Kdenlive and MLT write a value in: six decimals, and six significant digits."""
    return [float(f"{value:.6f}"), float(f"{value:g}")]


def method_of(value):
    """The filter's method band of a value: 0 below 0.25, 1 below 0.75, else 2."""
    return 0 if value < 0.25 else 1 if value < 0.75 else 2


def check_slider(where, p, explanation, default, problems):
    factor = float(p.get("factor", "1"))
    low, high, dflt = float(p.get("min")), float(p.get("max")), float(p.get("default"))
    dialog = re.search(r"the dialog's (\d+)-255", explanation)
    if not dialog or (low, high) != (float(dialog.group(1)), 255.0):
        problems.append(f"{where}: min {low} max {high}; the filter says {dialog and dialog.group(0)!r}")
        return
    want = filter_byte(default)
    if filter_byte(dflt) != want or shown(dflt, factor) != want:
        problems.append(f"{where}: default {dflt} reaches the filter as {filter_byte(dflt)} and shows as "
                        f"{shown(dflt, factor)}; the filter's default is {want}")
    for b in range(int(low), 256):
        for value in saved(b / factor):
            if shown(value, factor) != b or filter_byte(value) != b:
                problems.append(f"{where}: {b} typed is saved as {value}, shown as {shown(value, factor)} and "
                                f"reaches the filter as {filter_byte(value)}")
                return


def check_list(where, p, default, problems):
    values = [float(v) for v in p.get("paramlist").split(";")]
    names = p.findtext("paramlistdisplay", "").split(",")
    if [method_of(v) for v in values] != [0, 1, 2] or names != ["Emboss", "RayBall", "Bump"]:
        problems.append(f"{where}: list {values} {names} is not the filter's Emboss, RayBall, Bump")
    if method_of(float(p.get("default"))) != method_of(default):
        problems.append(f"{where}: default {p.get('default')}, the filter's is {default}")


def main():
    filters, descriptions = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    problems = []
    for effect in EFFECTS:
        so = filters / f"kestil_{effect}.so"
        if not so.exists():
            problems.append(f"{so}: not built")
            continue
        symbols = subprocess.run(["nm", "-D", "--defined-only", "--format=posix", str(so)], check=True,
                                 capture_output=True, text=True).stdout.split("\n")
        exported = {line.split()[0] for line in symbols if line.strip()}
        if exported != API:
            problems.append(f"{so.name}: exports {sorted(exported ^ API)} beyond or short of the frei0r API")

        name, params = filter_params(so)
        xml = descriptions / f"kestil_{effect}.xml"
        try:
            root = ET.parse(xml).getroot()
        except (OSError, ET.ParseError) as e:
            problems.append(f"{xml}: {e}")
            continue
        if root.tag != "effect" or root.get("tag") != f"frei0r.{name}" or root.get("id") != f"frei0r.{name}":
            problems.append(f"{xml.name}: <effect tag> {root.get('tag')!r} id {root.get('id')!r}, not frei0r.{name}")
        # Kdenlive's search looks at the name alone: the plug-in's file name must be in it.
        if effect not in root.findtext("name", "").lower():
            problems.append(f"{xml.name}: a search for {effect!r} does not find {root.findtext('name')!r}")
        described = root.findall("parameter")
        if [p.get("name") for p in described] != [str(i) for i in range(len(params))]:
            problems.append(f"{xml.name}: parameters {[p.get('name') for p in described]}, "
                            f"the filter has 0 to {len(params) - 1}")
            continue
        for p, (label, explanation, default) in zip(described, params):
            where = f"{xml.name} parameter {p.get('name')}"
            if p.findtext("name") != label:
                problems.append(f"{where}: named {p.findtext('name')!r}, the filter calls it {label!r}")
            comment = p.findtext("comment", "")
            if not comment or not explanation.startswith(comment + ". "):
                problems.append(f"{where}: comment {comment!r} is not what the filter explains: {explanation!r}")
            if p.get("type") == "list":
                check_list(where, p, default, problems)
            elif p.get("type") == "animated":
                check_slider(where, p, explanation, default, problems)
            else:
                problems.append(f"{where}: type {p.get('type')!r}")
    for problem in problems:
        print("FAIL", problem)
    if problems:
        return 1
    print(f"{len(EFFECTS)} filters and descriptions agree as Kdenlive reads them")
    return 0


if __name__ == "__main__":
    sys.exit(main())
