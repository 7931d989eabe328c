#!/usr/bin/env python3
"""The shipped frei0r filters against their Kdenlive descriptions: every filter has one, each
parses, names the filter's service (frei0r.kestil_NAME) and exactly its parameters, by index,
under the filter's own names, with its defaults; and every filter exports the frei0r API alone.

check_filters.py FILTER_DIR KDENLIVE_DIR
"""
import ctypes
import pathlib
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
    """(name, default value) of each parameter, from the filter itself."""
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
        params.append((p.name.decode(), value.value))
    lib.f0r_destruct(inst)
    return info.name.decode(), params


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
        if root.tag != "effect" or root.get("tag") != f"frei0r.{name}":
            problems.append(f"{xml.name}: <effect tag> is {root.get('tag')!r}, not frei0r.{name}")
        described = root.findall("parameter")
        if [p.get("name") for p in described] != [str(i) for i in range(len(params))]:
            problems.append(f"{xml.name}: parameters {[p.get('name') for p in described]}, "
                            f"the filter has 0 to {len(params) - 1}")
            continue
        for p, (label, default) in zip(described, params):
            where = f"{xml.name} parameter {p.get('name')}"
            if p.findtext("name") != label:
                problems.append(f"{where}: named {p.findtext('name')!r}, the filter calls it {label!r}")
            if p.get("type") == "list":
                values = [float(v) for v in p.get("paramlist").split(";")]
                if float(p.get("default")) != default or values != [0.0, 0.5, 1.0]:
                    problems.append(f"{where}: list {values} default {p.get('default')}, filter default {default}")
                continue
            factor = float(p.get("factor", "1"))
            low, high, dflt = float(p.get("min")), float(p.get("max")), float(p.get("default"))
            if not (0 <= low <= dflt <= high == factor) or abs(dflt / factor - default) > 1e-12:
                problems.append(f"{where}: min {low} max {high} default {dflt} factor {factor}; "
                                f"the filter's default is {default}")
    for problem in problems:
        print("FAIL", problem)
    if problems:
        return 1
    print(f"{len(EFFECTS)} filters and descriptions agree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
