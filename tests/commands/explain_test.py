#!/usr/bin/env python3
"""`gaugehost explain` against what a script's `show` prints for the same
state, on every gauge of the default panel; and where a click goes.

Each gauge gets one frame with the same variables set both ways; every key
`show` prints for an element (value, angle, text, x, y, rotation, hidden,
kind, resource id) must be in explain's element with the same value. Then
--at on the altimeter's knob names its key event and what the click did,
and a point outside every click area says so.
"""

import argparse
import json
import subprocess
import sys

SETTINGS = {
    "altitude": "1234", "airspeed": "87", "vertical_speed_fpm": "-650", "heading": "30", "heading_bug": "75",
    "course": "120", "nav_deviation": "0.4", "glideslope_deviation": "-0.3", "engine_rpm": "2350",
    "left_throttle_percent": "60", "right_throttle_percent": "20", "elevator_trim": "0.2", "fuel_selector": "2",
}


def panel_gauges(bin_dir):
    with open(f"{bin_dir}/default.panel") as panel:
        for line in panel:
            words = line.split("#")[0].split()
            if len(words) >= 2 and words[0].endswith(".gau"):
                yield words[0], words[1]


def shown(args, module, gauge):
    lines = [f"module {module}", f"gauge {gauge}"] + [f"set {name} {value}" for name, value in SETTINGS.items()]
    script = "\n".join(lines + ["frame", "show"]) + "\n"
    out = subprocess.run([args.gaugehost, "run", "-"], cwd=args.bin, input=script, capture_output=True, text=True,
                         check=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def explained(args, module, gauge, *more):
    command = [args.gaugehost, "explain", module, gauge, "--json"]
    for name, value in SETTINGS.items():
        command += ["--set", f"{name}={value}"]
    out = subprocess.run(command + list(more), cwd=args.bin, capture_output=True, text=True, check=True).stdout
    return json.loads(out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--gaugehost", required=True)
    parser.add_argument("--bin", required=True)
    args = parser.parse_args()
    failures = []
    gauges = list(panel_gauges(args.bin))
    if len(gauges) != 9:
        failures.append(f"the default panel has {len(gauges)} gauges, not nine")
    for module, gauge in gauges:
        show = shown(args, module, gauge)
        explain = explained(args, module, gauge)
        if len(show["elements"]) != len(explain["elements"]):
            failures.append(f"{gauge}: show has {len(show['elements'])} elements, explain {len(explain['elements'])}")
            continue
        for mine, theirs in zip(explain["elements"], show["elements"]):
            for key, value in theirs.items():
                if mine.get(key) != value:
                    failures.append(f"{gauge} element {theirs['index']}: {key} is {mine.get(key)!r} in explain, "
                                    f"{value!r} in show")
        print(f"{gauge}: {len(show['elements'])} elements agree")

    knob = explained(args, "korvo0.gau", "Altimetro", "--at", "50,270")
    event = knob["at"].get("event", {})
    if event.get("name") != "altimeter_setting_up" or knob["at"]["cursor"] != "up":
        failures.append(f"the altimeter's knob: {knob['at']}")
    clicked = knob.get("click", {})
    if [e["name"] for e in clicked.get("events", [])] != ["altimeter_setting_up"] or \
            [c["name"] for c in clicked.get("changed", [])] != ["altimeter_setting"]:
        failures.append(f"a click on the altimeter's knob: {clicked}")
    nothing = explained(args, "korvo0.gau", "Altimetro", "--at", "250,270")
    if nothing["at"]["area"] is not None or "no click area" not in nothing["at"].get("why", ""):
        failures.append(f"a point with no area: {nothing['at']}")
    text = subprocess.run([args.gaugehost, "explain", "korvo0.gau", "Altimetro", "--at", "250,270"], cwd=args.bin,
                          capture_output=True, text=True, check=True).stdout
    if "at 250,270: no click area of the gauge's mouse list holds this point" not in text:
        failures.append(f"explain --at 250,270 printed:\n{text}")

    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
