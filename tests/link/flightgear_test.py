#!/usr/bin/env python3
"""A real flight: FlightGear's c172p in the air, linked to gaugehost.

The test starts FlightGear (under Xvfb and a private session bus, off the
network, its property server on a free loopback port), drives `gaugehost run
-` line by line over a pipe, and checks the panel against FlightGear's own
values read back over FlightGear's HTTP server:

  1. linked, with FlightGear paused, the altimeter, airspeed, vertical speed
     and heading the gauges show equal FlightGear's instruments;
  2. clicks on the altimeter knob, the HSI's heading knob and a throttle lever
     change FlightGear's properties, and the change comes back to the gauges;
     a variable the script declares follows the property its flightgear line
     names, through the line's scale;
     START held on the start switch engages FlightGear's starter, and let go
     it disengages it (the host's spring);
  3. FlightGear stopped: the link says "lost" and the gauges hold;
  4. FlightGear started again on the same port: the link is live again and
     the gauges follow it.

Exit status 77 (a skip for CTest) when fgfs, Xvfb or dbus-run-session is not
installed. FlightGear and Xvfb are stopped by their process groups, and gaugehost, whatever
happens.

With --fly SCRIPT it starts FlightGear the same way on the port the script's
`flightgear 127.0.0.1:PORT` line names, engages the c172p's autopilot in
heading mode, runs the gaugehost script (in --bin) while trimming a little
in FlightGear, and stops FlightGear: how docs/renders/flightgear-flight.gif
is made.
"""

import argparse
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.request

SKIP = 77
# The whole test ends before CTest's timeout (1800 s), so that it always
# stops what it started itself.
TIME_LIMIT = 1500

# Everything FlightGear would fetch or show that the test needs not:
# scenery downloads, real weather, AI traffic, FGCom, sound; and drawing
# nothing of the world, so software GL keeps up.
FLIGHTGEAR_OPTIONS = [
    "--aircraft=c172p", "--airport=KSFO", "--in-air", "--altitude=3000", "--vc=100", "--heading=280",
    "--disable-terrasync", "--disable-real-weather-fetch", "--disable-ai-traffic", "--disable-ai-models",
    "--disable-fgcom", "--disable-sound", "--disable-splash-screen", "--ignore-autosave",
    "--disable-save-on-exit", "--timeofday=noon", "--geometry=320x240", "--disable-clouds",
    "--disable-clouds3d", "--fog-fastest", "--visibility=8000", "--disable-random-objects",
    "--disable-random-vegetation", "--disable-random-buildings", "--disable-horizon-effect",
    "--disable-specular-highlight", "--prop:/sim/rendering/shaders/quality-level=0",
    "--prop:/sim/rendering/draw-mask/terrain=false", "--prop:/sim/rendering/draw-mask/models=false",
    "--prop:/sim/rendering/draw-mask/aircraft=false", "--prop:/sim/rendering/draw-mask/clouds=false",
    "--log-level=warn",
    # Thirty frames a second are plenty for these checks (FlightGear's
    # WebSocket sends at most twenty), and leave half a core to the tests
    # that run beside this one.
    "--prop:/sim/frame-rate-throttle-hz=30",
]

# FlightGear's properties the checks read, and how near the gauges must be
# to them with FlightGear paused (both sides then hold still).
ALTITUDE = "/instrumentation/altimeter/indicated-altitude-ft"
SETTING = "/instrumentation/altimeter/setting-inhg"
AIRSPEED = "/instrumentation/airspeed-indicator/indicated-speed-kt"
VERTICAL_SPEED = "/instrumentation/vertical-speed-indicator/indicated-speed-fpm"
HEADING = "/instrumentation/heading-indicator/indicated-heading-deg"
HEADING_BUG = "/autopilot/settings/heading-bug-deg"
THROTTLE = "/controls/engines/current-engine/throttle"
# A control nothing in FlightGear moves by itself, for a variable of the
# panel's own: the mixture lever, 0 to 1, as percent.
MIXTURE = "/controls/engines/engine/mixture"
OWN_VARIABLES = f"""variable mixture_percent 0x1002 percent 0 100 initial 50 mixture lever
flightgear mixture_percent {MIXTURE} scale 100
"""
MAGNETOS = "/controls/switches/magnetos"
STARTER = "/controls/switches/starter"
TRIM = "/controls/flight/elevator-trim"
FREEZE = "/sim/freeze/master"  # read only: setting it does not stop the flight model


class Failure(Exception):
    pass


def find_program(name):
    return shutil.which(name) or shutil.which(name, path="/usr/games")


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def log(message):
    print(f"[{time.strftime('%H:%M:%S')}] {message}", flush=True)


def stop_group(process, name):
    """Stops a process started in a session of its own, with all it started."""
    if process is None or process.poll() is not None:
        return
    try:
        os.killpg(process.pid, signal.SIGTERM)
        process.wait(timeout=20)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
    except ProcessLookupError:
        pass
    log(f"{name} stopped")


class Xvfb:
    def __init__(self, work):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            [find_program("Xvfb"), "-displayfd", str(write_end), "-screen", "0", "640x480x24", "-nolisten", "tcp"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "xvfb.log"), "w"),
            start_new_session=True)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise Failure("Xvfb did not start (see xvfb.log)")
        self.display = ":" + number

    def stop(self):
        stop_group(self.process, "Xvfb")


class FlightGear:
    def __init__(self, work, display, port, home=None):
        self.work, self.display, self.port = work, display, port
        # FlightGear's home, kept: its caches (the navigation data's above
        # all) make later starts quicker, for any test that shares it.
        self.home = os.path.abspath(home or os.path.join(work, "fg-home"))
        self.process = None
        self.starts = 0
        # A command given whole (a shell line), instead of fgfs with the
        # test's options: flightgear_rate_test.py runs the docs' own.
        self.command = None

    def start(self):
        self.starts += 1
        os.makedirs(self.home, exist_ok=True)
        env = dict(os.environ, DISPLAY=self.display, FG_HOME=self.home)
        command = [find_program("dbus-run-session"), "--", find_program("fgfs"),
                   f"--httpd=127.0.0.1:{self.port}"] + FLIGHTGEAR_OPTIONS
        if self.command:
            command = ["bash", "-c", self.command]
            env.pop("DISPLAY")  # the command makes its own
            # fgfs where Debian puts it, in a user's PATH.
            env["PATH"] = env.get("PATH", "/usr/bin:/bin") + ":/usr/games"
        log_file = open(os.path.join(self.work, f"flightgear-{self.starts}.log"), "w")
        log("starting FlightGear: " + " ".join(command[2:]))
        self.process = subprocess.Popen(command, env=env, cwd=self.work, stdin=subprocess.DEVNULL, stdout=log_file,
                                        stderr=subprocess.STDOUT, start_new_session=True)

    def stop(self):
        stop_group(self.process, "FlightGear")

    def url(self, path):
        return f"http://127.0.0.1:{self.port}/json{path}"

    def get(self, path):
        with urllib.request.urlopen(self.url(path), timeout=30) as reply:
            return json.load(reply).get("value")

    def set(self, path, value):
        request = urllib.request.Request(self.url(path), data=json.dumps({"value": value}).encode(), method="POST")
        with urllib.request.urlopen(request, timeout=30) as reply:
            reply.read()

    def pause(self, on):
        """FlightGear's own pause command (a toggle), through its HTTP server."""
        if bool(self.get(FREEZE)) != on:
            with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/run.cgi?value=pause", timeout=30) as reply:
                reply.read()
        wait_for("FlightGear " + ("paused" if on else "running"), lambda: bool(self.get(FREEZE)) == on)

    def wait_flying(self, limit):
        """Until FlightGear's flight model runs (scenery loaded, aircraft placed)."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise Failure(f"FlightGear exited ({self.process.returncode}); see flightgear-{self.starts}.log")
            try:
                if self.get("/sim/signals/fdm-initialized") and self.get("/sim/sceneryloaded"):
                    first = self.get("/sim/time/elapsed-sec")
                    time.sleep(1)
                    if self.get("/sim/time/elapsed-sec") > first:
                        return
            except (OSError, ValueError):
                pass
            time.sleep(2)
        raise Failure(f"FlightGear was not flying after {limit} s")


class Gaugehost:
    """`gaugehost run -`, a line at a time; `link` makes it answer at once."""

    started = []  # stopped at the end whatever happens

    def __init__(self, program, bin_dir, work):
        self.process = subprocess.Popen([program, "run", "-"], cwd=bin_dir, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=open(os.path.join(work, "gaugehost.log"), "w"),
                                        text=True, bufsize=1)
        Gaugehost.started.append(self.process)
        self.report = None

    @staticmethod
    def stop_all():
        """The time limit lifted and every gaugehost started killed."""
        signal.alarm(0)
        for process in Gaugehost.started:
            if process.poll() is None:
                process.kill()
                process.wait()

    def ask(self, *commands):
        """Runs the commands, then `link`; returns the JSON lines they printed and the link's state."""
        return self.answer(self.send(*commands))

    def send(self, *commands):
        """Sends the commands and `link` without waiting; answer() reads what they print."""
        commands += ("link",)
        for command in commands:
            self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        # Each link command prints the state; the last is the answer.
        return sum(1 for command in commands if command.split()[0] == "link")

    def answer(self, states):
        lines = []
        while True:
            line = self.process.stdout.readline()
            if not line:
                raise Failure(f"gaugehost ended ({self.process.wait()}); see gaugehost.log")
            answer = json.loads(line)
            if "link" in answer and len(answer) == 1:
                states -= 1
                # `link` says the link's whole report, `link wait` its state.
                if isinstance(answer["link"], dict):
                    self.report = answer["link"]
                if states == 0:
                    return lines, self.report["state"] if isinstance(answer["link"], dict) else answer["link"]
            else:
                lines.append(answer)

    def variables(self):
        lines, _ = self.ask("vars")
        return lines[-1]["variables"]

    def finish(self):
        self.process.stdin.close()
        status = self.process.wait(timeout=60)
        if status != 0:
            raise Failure(f"gaugehost exited with {status}; see gaugehost.log")


def give_up_after(seconds):
    """A Failure raised when the run is stopped or takes over seconds."""

    def give_up(number, frame):
        raise Failure(f"stopped by signal {number}" if number != signal.SIGALRM else f"over {seconds} s")

    signal.signal(signal.SIGTERM, give_up)
    signal.signal(signal.SIGALRM, give_up)
    signal.alarm(seconds)


def near(what, got, wanted, tolerance):
    if not abs(got - wanted) <= tolerance:
        raise Failure(f"{what}: the panel shows {got}, FlightGear {wanted} (tolerance {tolerance})")
    log(f"  {what}: panel {got:.4f}, FlightGear {wanted:.4f}")


def element_values(lines, gauge):
    """The values of a gauge's evaluated elements, by chain index, from an eval line."""
    for line in lines:
        if line.get("gauge") == gauge:
            return {e["index"]: e for e in line["elements"]}
    raise Failure(f"no evaluation of {gauge}")


def compare_instruments(fg, panel):
    """With FlightGear paused: the host variables and what the gauges show."""
    variables = panel.variables()
    near("altitude (ft)", variables["altitude"], fg.get(ALTITUDE), 0.01)
    setting = fg.get(SETTING)
    near("altimeter setting (inHg)", variables["altimeter_setting"], round(setting, 2), 0.000002)
    near("airspeed (kt)", variables["airspeed"], fg.get(AIRSPEED), 0.01)
    near("vertical speed (fpm)", variables["vertical_speed"] * 0.769, fg.get(VERTICAL_SPEED), 0.01)
    heading = fg.get(HEADING)
    near("heading (deg)", variables["heading"], heading % 360.0, 0.01)
    # What the gauges draw from them: the airspeed and vertical speed
    # needles' values, the HSI's card (360 - heading).
    lines, _ = panel.ask("select Asi", "eval", "select Vsi", "eval", "select hsi", "eval")
    def needles(gauge):
        return [e["value"] for e in element_values(lines, gauge).values() if e["kind"] == "Needle" and not e["hidden"]]

    asi, vsi, hsi = needles("Asi"), needles("Vsi"), needles("hsi")
    if not any(abs(v - variables["airspeed"]) < 1e-6 for v in asi):
        raise Failure(f"the airspeed needles show {asi}, not {variables['airspeed']}")
    fpm = max(-4000.0, min(4000.0, variables["vertical_speed"] * 0.769))
    if not any(abs(v - fpm) < 1e-6 for v in vsi):
        raise Failure(f"the vertical speed needles show {vsi}, not {fpm}")
    if not any(min((v - (360.0 - heading)) % 360.0, (360.0 - heading - v) % 360.0) < 0.01 for v in hsi):
        raise Failure(f"the HSI's needles {hsi} show no card at 360 - {heading}")
    log(f"  the gauges draw them: airspeed needle {asi}, vertical speed needle {vsi}, HSI card 360 - heading")
    return variables


def wait_for(what, condition, limit=30):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.2)
    raise Failure(f"{what} did not happen within {limit} s")


def settle(fg):
    """Until the start in the air has settled: FlightGear's vertical speed
    indicator swings far off its scale at first."""
    wait_for("a vertical speed within 1,500 fpm", lambda: abs(fg.get(VERTICAL_SPEED)) < 1500, 300)


def fly(args, fg, bin_dir):
    """The real flight of the test."""
    start = time.monotonic()
    fg.start()
    fg.wait_flying(600)
    log(f"FlightGear flies after {time.monotonic() - start:.0f} s")
    settle(fg)
    panel = Gaugehost(args.gaugehost, bin_dir, args.work)
    own = os.path.join(os.path.abspath(args.work), "own.variables")
    with open(own, "w") as file:
        file.write(OWN_VARIABLES)
    _, state = panel.ask("panel default.panel", f"variables {own}", f"flightgear 127.0.0.1:{fg.port}",
                         "link wait live 60")
    log(f"linked: {state}")

    log("1. FlightGear paused: the panel shows FlightGear's instruments")
    fg.pause(True)
    panel.ask("wait 3")
    held = compare_instruments(fg, panel)

    log("2. clicks on the panel work FlightGear's controls")
    setting = round(fg.get(SETTING), 2)
    panel.ask("select Altimetro", "click 50 270", "wait 1")  # the knob's right half: up
    wait_for("the altimeter setting up one hundredth in FlightGear",
             lambda: abs(fg.get(SETTING) - (setting + 0.01)) < 1e-6)
    panel.ask("wait 1")
    near("altimeter setting after the click", panel.variables()["altimeter_setting"], setting + 0.01, 0.000002)
    fg.set(HEADING_BUG, 100)  # from outside, as FlightGear's own knob would
    wait_for("the heading bug at 100 on the panel",
             lambda: panel.ask("wait 0.2") and panel.variables()["heading_bug"] == 100)
    panel.ask("select hsi", "click 107 90", "wait 1")  # the heading knob's right half
    wait_for("the heading bug at 101 in FlightGear", lambda: abs(fg.get(HEADING_BUG) - 101) < 1e-6)
    panel.ask("wait 1")
    near("heading bug after the click", panel.variables()["heading_bug"], 101, 1e-9)
    mixture = fg.get(MIXTURE)
    for wanted in (0.9, mixture):
        fg.set(MIXTURE, wanted)
        wait_for(f"the panel's own mixture_percent at {wanted * 100:g}",
                 lambda: panel.ask("wait 0.2") and abs(panel.variables()["mixture_percent"] - wanted * 100) < 1e-6)
    log(f"  mixture_percent follows {MIXTURE} x 100")
    panel.ask("select vantrel", "click 100 25", "wait 1")  # the left throttle, near full
    throttle = wait_for("a throttle move in FlightGear", lambda: fg.get(THROTTLE) > 0.85 and fg.get(THROTTLE))
    panel.ask("wait 1")
    near("left throttle after the click (lever units)", panel.variables()["left_throttle"], throttle * 16384, 0.01)
    # START is the host's spring: held, FlightGear's starter engages; let go,
    # the key returns to BOTH and the starter disengages.
    fg.set(STARTER, False)
    fg.set(MAGNETOS, 3)
    wait_for("the key at BOTH on the panel",
             lambda: panel.ask("wait 0.2") and panel.variables()["start_switch"] == 3)
    states = panel.send("select Start", "hold 55 10 4")  # the right half, held four seconds
    wait_for("FlightGear's starter engaged while START is held", lambda: fg.get(STARTER) is True, limit=4)
    lines, _ = panel.answer(states)
    held_events = [event["name"] for event in lines[-1]["events"]]
    released = [event["name"] for event in lines[-1].get("released", [])]
    if held_events != ["start_engage"] or released != ["start_switch_back"]:
        raise Failure(f"hold printed {lines[-1]}")
    wait_for("FlightGear's starter let go", lambda: fg.get(STARTER) is False)
    panel.ask("wait 1")
    if fg.get(MAGNETOS) != 3 or panel.variables()["start_switch"] != 3:
        raise Failure(f"after START: magnetos {fg.get(MAGNETOS)}, the panel's key {panel.variables()['start_switch']}")
    log("  START held: the starter engaged; let go: the starter off, the key at BOTH")

    log("3. FlightGear stops: the link is lost and the gauges hold")
    before = panel.variables()
    fg.stop()
    _, state = panel.ask("link wait lost 60", "wait 2")
    if state != "lost":
        raise Failure(f"the link is {state} with FlightGear stopped")
    after = panel.variables()
    for name in ("altitude", "airspeed", "vertical_speed", "heading", "altimeter_setting", "heading_bug"):
        if after[name] != before[name]:
            raise Failure(f"{name} moved from {before[name]} to {after[name]} with FlightGear gone")
    log("  lost; altitude, airspeed, vertical speed, heading, setting and bug held")

    log("4. FlightGear starts again: the link resumes")
    restart = time.monotonic()
    fg.start()
    _, state = panel.ask("link wait live 600")
    log(f"  {state} again after {time.monotonic() - restart:.0f} s")
    fg.wait_flying(600)
    settle(fg)
    fg.pause(True)
    panel.ask("wait 3")
    compare_instruments(fg, panel)
    if abs(held["altitude"] - panel.variables()["altitude"]) < 1e-9:
        raise Failure("the altitude is the old flight's")
    panel.finish()
    log(f"passed in {time.monotonic() - start:.0f} s")


def record(args, fg, bin_dir):
    """Flies args.fly with the c172p's autopilot holding the heading bug."""
    fg.start()
    fg.wait_flying(600)
    settle(fg)
    fg.set(HEADING_BUG, round(fg.get(HEADING)))
    for lock in ("roll-axis", "hdg-hold"):
        fg.set(f"/autopilot/KAP140/locks/{lock}", True)
    script = subprocess.Popen([args.gaugehost, "run", os.path.abspath(args.fly)], cwd=bin_dir)
    Gaugehost.started.append(script)
    # A pilot in FlightGear trims nose up a little while the script flies:
    # the panel's trim wheel rolls.
    time.sleep(8)
    trim = fg.get(TRIM)
    for step in range(30):
        fg.set(TRIM, trim + 0.003 * step)
        time.sleep(0.2)
    if script.wait() != 0:
        raise Failure(f"gaugehost run {args.fly} failed ({script.returncode})")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--gaugehost", required=True)
    parser.add_argument("--bin", required=True, help="the folder of the modules and default.panel")
    parser.add_argument("--work", required=True, help="a folder for logs and FlightGear's home")
    parser.add_argument("--fg-home", help="FlightGear's home (default: one in --work); tests that share one share "
                        "its navigation cache, built on first use")
    parser.add_argument("--fly", help="run this gaugehost script against FlightGear instead of the checks")
    args = parser.parse_args()
    missing = [name for name in ("fgfs", "Xvfb", "dbus-run-session") if not find_program(name)]
    if missing:
        print(f"skipped: {', '.join(missing)} not installed (tools/install-packages.sh test installs them)")
        return SKIP
    os.makedirs(args.work, exist_ok=True)
    bin_dir = os.path.abspath(args.bin)

    give_up_after(TIME_LIMIT)
    args.gaugehost = os.path.abspath(args.gaugehost)
    port = free_port()
    if args.fly:  # the script's own port
        with open(args.fly) as script:
            port = int(re.search(r"^flightgear\s+127\.0\.0\.1:(\d+)", script.read(), re.M).group(1))

    return with_flightgear(args.work, port, lambda fg: (record if args.fly else fly)(args, fg, bin_dir),
                           Gaugehost.stop_all, home=args.fg_home)


def with_flightgear(work, port, body, cleanup=lambda: None, home=None):
    """Runs body(fg) with Xvfb started and a FlightGear (not yet started) on
    port, its home the given folder (by default one in work); stops what body left running (cleanup first), FlightGear and Xvfb
    whatever happens. Returns the exit status: 0 passed; 1 failed, with the
    last lines of the work folder's logs shown."""
    xvfb = fg = None
    try:
        xvfb = Xvfb(work)
        fg = FlightGear(work, xvfb.display, port, home)
        body(fg)
        return 0
    except Exception as error:  # any, so that the logs are shown
        print(f"FAILED: {type(error).__name__}: {error}", flush=True)
        for name in sorted(os.listdir(work)):
            if name.endswith(".log"):
                print(f"--- {name} (last lines) ---")
                with open(os.path.join(work, name), errors="replace") as f:
                    print("".join(f.readlines()[-15:]))
        return 1
    finally:
        cleanup()
        if fg:
            fg.stop()
        if xvfb:
            xvfb.stop()

if __name__ == "__main__":
    sys.exit(main())
