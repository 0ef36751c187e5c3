#!/usr/bin/env python3
"""FlightGear's frames to the host's: the generic link against the
WebSocket-only link, with the real FlightGear.

FlightGear is started with the headless command docs/flightgear.md gives,
as written there (only its two ports made free ones): the c172p in the air,
the world not drawn, held to 60 frames a second, its generic output of the
panel's protocol (`gaugehost protocol --panel`) at 60 Hz. A panel declares
FlightGear's time and its frame's length as variables of its own; `gaugehost
run -` flies it at 60 frames a second for a minute on each link and prints
every frame's variables. From them:

  - records a second (the link's count) and distinct values a second of the
    time, over the minute: at least 55 on the generic link;
  - nothing lost: between two host frames the time grows by the frame's
    length when they took consecutive records; a larger step skipped
    records, and the records skipped are at most those the link counted as
    merged or dropped;
  - a click on the altimeter knob to FlightGear's setting (read back over
    its HTTP server), p50 and p95.

The figures go to standard output and to WORK/rates.json. The load of the
machine is printed beside them. As a test it fails on what is a fault
whatever the machine's load: no records, records broken or out of order on
the loopback, the time not reaching the host. The rates and the click's
time depend on the load and on FlightGear's own frame rate, so they are
goals checked only with --goals, when measuring (docs/flightgear.md). Exit
status 77 when fgfs, xvfb-run or dbus-run-session is missing; 1 on a fault,
or with --goals a goal missed.
"""

import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flightgear_test import (SETTING, SKIP, Failure, Gaugehost, find_program, free_port, give_up_after, log,  # noqa: E402
                             settle, wait_for, with_flightgear)

HERE = os.path.dirname(os.path.abspath(__file__))
DOCS = os.path.join(HERE, "..", "..", "docs", "flightgear.md")
SECONDS = 60  # on each link; CTest's run takes fewer (--seconds)
RATE = 60
GENERIC_HZ = 120  # the docs' generic output: twice FlightGear's 60 frames a second
GOAL = 55
CLICKS = 20
TIME_LIMIT = 1500

OWN_VARIABLES = """variable sim_time 0x1000 s 0 1000000000 float64 FlightGear's time
flightgear sim_time /sim/time/elapsed-sec
variable sim_frame 0x1001 s 0 100 float64 FlightGear's last frame
flightgear sim_frame /sim/time/delta-sec
"""


def docs_command():
    """The headless command of docs/flightgear.md, its lines joined."""
    with open(DOCS) as docs:
        text = docs.read()
    found = re.search(r"<!-- headless command -->\s*```sh\n(.*?)```", text, re.S)
    if not found:
        raise Failure("docs/flightgear.md has no headless command")
    return found.group(1).replace("\\\n", " ")


def measure(args, bin_dir, panel, fg, udp_port):
    """args.seconds of frames on one link: the figures."""
    name = "generic" if udp_port else "websocket"
    host = Gaugehost(args.gaugehost, bin_dir, args.work)
    link = f"flightgear 127.0.0.1:{fg.port}" + (f" generic {udp_port}" if udp_port else "")
    _, state = host.ask(f"panel {panel}", link, "link wait live 120", f"rate {RATE}", "wait 2")
    before = host.report
    start = time.monotonic()
    lines, _ = host.ask(f"repeat {args.seconds * RATE} vars")
    elapsed = time.monotonic() - start
    after = host.report
    frames = [line["variables"] for line in lines if "variables" in line]
    times = [f["sim_time"] for f in frames]
    lengths = [f["sim_frame"] for f in frames]
    steps = [(b - a, dt) for a, b, dt in zip(times, times[1:], lengths[1:]) if b != a]
    # A step longer than the frame of the record taken skipped records: as
    # many as the step holds frames of that length, less one.
    skipped = sum(max(0, round(step / dt) - 1) for step, dt in steps if dt > 0)
    longest = max((step / dt for step, dt in steps if dt > 0), default=0)
    figures = {
        "link": name,
        "seconds": round(elapsed, 2),
        "frames": len(frames),
        "distinct_per_second": round(len(steps) / elapsed, 1),
        "longest_step_in_frames": round(longest, 2),
        "skipped_records": skipped,
    }
    if udp_port:
        g0, g1 = before["generic"], after["generic"]
        counted = {key: g1[key] - g0[key] for key in ("records", "merged", "broken", "outOfOrder", "lost")}
        figures.update(records_per_second=round(counted["records"] / elapsed, 1), counted=counted)
    figures["click_ms"] = clicks(host, fg)
    host.finish()
    return figures


def clicks(host, fg):
    """A click on the altimeter knob to FlightGear's setting, in ms: p50, p95."""
    delays = []
    host.ask("select Altimetro")
    for i in range(CLICKS):
        before = round(fg.get(SETTING), 2)
        start = time.monotonic()
        states = host.send("click 50 270")  # the knob's right half: up
        wait_for("the click's setting in FlightGear", lambda: abs(fg.get(SETTING) - before) > 0.005, limit=10)
        delays.append((time.monotonic() - start) * 1000)
        host.answer(states)
        time.sleep(0.3)
    delays.sort()
    return {"p50": round(statistics.median(delays), 1), "p95": round(delays[int(0.95 * (len(delays) - 1))], 1)}


def run(args, fg, bin_dir):
    udp_port = free_port()
    data = os.path.join(os.path.abspath(args.work), "fgdata")
    panel = os.path.join(os.path.abspath(args.work), "rates.panel")
    with open(os.path.join(bin_dir, "default.panel")) as default, open(panel, "w") as out:
        out.write(default.read() + "\n" + OWN_VARIABLES)
    options = subprocess.run([args.gaugehost, "protocol", "--panel", panel, "--out", data, "--hz", str(args.hz),
                              "--port", str(udp_port)], cwd=bin_dir, check=True, capture_output=True,
                             text=True).stdout.split()
    log("gaugehost protocol --panel: " + " ".join(options))
    # The docs' command as written, on the test's ports; run in the work
    # folder, its --data=$PWD/fgdata is the protocol just written.
    command = docs_command().replace("5500", str(fg.port)).replace("5501", str(udp_port))
    command = command.replace(f",out,{GENERIC_HZ},", f",out,{args.hz},")
    fg.command = command
    start = time.monotonic()
    fg.start()
    fg.wait_flying(600)
    log(f"FlightGear flies after {time.monotonic() - start:.0f} s")
    settle(fg)
    load = os.getloadavg()
    frame_rate = fg.get("/sim/frame-rate")
    results = [measure(args, bin_dir, panel, fg, udp_port), measure(args, bin_dir, panel, fg, None)]
    results.append({"generic_hz": args.hz, "load_average": [round(x, 2) for x in load],
                    "load_after": [round(x, 2) for x in os.getloadavg()],
                    "flightgear_frame_rate": [frame_rate, fg.get("/sim/frame-rate")]})
    text = json.dumps(results, indent=1)
    print(text)
    with open(os.path.join(args.work, "rates.json"), "w") as out:
        out.write(text)
    generic = results[0]
    counted = generic["counted"]
    faults = []
    if generic["records_per_second"] <= 0:
        faults.append("no records reached the host")
    if generic["distinct_per_second"] <= 0:
        faults.append("FlightGear's time never reached the host")
    if counted["broken"] or counted["outOfOrder"]:
        faults.append(f"records broken or out of order on the loopback: {counted}")
    if faults:
        raise Failure("; ".join(faults))
    if not args.goals:
        log("passed (the goals are checked with --goals)")
        return
    missed = []
    if generic["records_per_second"] < GOAL:
        missed.append(f"{generic['records_per_second']} records a second")
    if generic["distinct_per_second"] < GOAL:
        missed.append(f"{generic['distinct_per_second']} distinct times a second")
    if generic["skipped_records"] > counted["merged"] + counted["broken"] + counted["outOfOrder"]:
        missed.append(f"{generic['skipped_records']} records skipped, {counted} counted")
    if generic["click_ms"]["p95"] >= 50:
        missed.append(f"a click's p95 of {generic['click_ms']['p95']} ms")
    if missed:
        raise Failure("goals missed: " + "; ".join(missed))
    log("passed")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--gaugehost", required=True)
    parser.add_argument("--bin", required=True, help="the folder of the modules and default.panel")
    parser.add_argument("--work", required=True, help="a folder for logs and FlightGear's home")
    parser.add_argument("--hz", type=int, default=GENERIC_HZ, help="the generic output's rate, in place of the docs' 120")
    parser.add_argument("--goals", action="store_true", help="fail when a rate or the click's time misses its goal")
    parser.add_argument("--seconds", type=int, default=SECONDS, help=f"frames taken on each link (default {SECONDS})")
    parser.add_argument("--fg-home", help="FlightGear's home (default: one in --work), shared with the other "
                        "FlightGear test for its navigation cache")
    args = parser.parse_args()
    missing = [name for name in ("fgfs", "xvfb-run", "Xvfb", "dbus-run-session") if not find_program(name)]
    if missing:
        print(f"skipped: {', '.join(missing)} not installed (tools/install-packages.sh test installs them)")
        return SKIP
    os.makedirs(args.work, exist_ok=True)
    args.gaugehost = os.path.abspath(args.gaugehost)

    give_up_after(TIME_LIMIT)
    return with_flightgear(args.work, free_port(), lambda fg: run(args, fg, os.path.abspath(args.bin)),
                           Gaugehost.stop_all, home=args.fg_home)


if __name__ == "__main__":
    sys.exit(main())
