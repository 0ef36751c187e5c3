#!/usr/bin/env python3
"""A long flight of the live panel with nothing lost.

`gaugehost serve` runs the default panel linked to a real FlightGear (the
c172p in the air on its autopilot, under Xvfb and a private session bus, off
the network), plays tests/soak/soak.gh in a loop (every kind of control
clicked), and four pages in Chromium watch it (pages.mjs: the whole panel,
one gauge, a slow page, a page that loads again every minute). Every five
minutes one of the module files is written anew, as a rebuild does, and the
server reloads it.

The run passes when, from its warm-up to its end, the server's resident
memory and open files stay flat, no page paints a frame older than one it
painted before or goes ten seconds without a frame, every reload is reported
as done, the link stays live, nothing is printed on the server's standard
error, and the server ends in order on SIGTERM. It prints the figures as a
row of docs/reliability.md's table.

Exit status 77 (a skip for CTest) when FlightGear, Xvfb, dbus-run-session,
node, Chromium or playwright-core is missing. Everything it starts it stops
by process id.
"""

import argparse
import glob
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "link"))
sys.dont_write_bytecode = True  # nothing written into the source tree
import flightgear_test as flight  # noqa: E402  (FlightGear, Xvfb and their stopping)

SKIP = 77
SAMPLE_SECONDS = 10
MODULES = ["korvo0.gau", "Korvo6.gau", "vantrel.gau"]
CHROMIUM = os.environ.get("CHROMIUM", "/usr/bin/chromium")
PLAYWRIGHT = os.path.join(HERE, "..", "serve", "node_modules", "playwright-core", "package.json")
# What flat means, from the end of the warm-up to the end: resident memory
# within an allocator's slack, and not one open file more.
RSS_SLACK = 4 * 1024 * 1024


def missing_tools():
    missing = [name for name in ("fgfs", "Xvfb", "dbus-run-session", "node") if not flight.find_program(name)]
    if not os.path.exists(CHROMIUM):
        missing.append(CHROMIUM)
    if not os.path.exists(PLAYWRIGHT):
        missing.append("playwright-core (npm ci --prefix tests/serve)")
    return missing


def copy_panel(source, folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name in os.listdir(source):
        if name == "default.panel" or name.endswith((".gau", ".so")):
            shutil.copy2(os.path.join(source, name), folder)


def panel_folders(gaugehost, bin_dir, work):
    """The program and the modules as built when the run began (a build
    during the hour leaves the run alone), and the folder served from: the
    panel, its modules and the script, where a module is written anew."""
    built = os.path.join(work, "built")
    copy_panel(bin_dir, built)
    shutil.copy2(gaugehost, built)
    folder = os.path.join(work, "panel")
    copy_panel(built, folder)
    shutil.copy(os.path.join(HERE, "soak.gh"), folder)
    return os.path.join(built, os.path.basename(gaugehost)), built, folder


def rewrite_module(built, folder, name):
    """The module file replaced whole, as a build that finishes does."""
    fresh = os.path.join(folder, name + ".new")
    shutil.copyfile(os.path.join(built, name), fresh)
    os.replace(fresh, os.path.join(folder, name))


def engage_autopilot(fg):
    """The c172p's autopilot holds the heading it has, so that an hour of
    clicks leaves it flying."""
    fg.set(flight.HEADING_BUG, round(fg.get(flight.HEADING)))
    for lock in ("roll-axis", "hdg-hold"):
        fg.set(f"/autopilot/KAP140/locks/{lock}", True)


class Server:
    """`gaugehost serve`, its standard output and error kept in the work folder."""

    def __init__(self, gaugehost, folder, work, flightgear_port):
        self.stderr_path = os.path.join(work, "serve-stderr.log")
        stdout_path = os.path.join(work, "serve-stdout.log")
        # Standard output goes to a file: a pipe nobody reads would stop the
        # server once full.
        self.process = subprocess.Popen(
            [gaugehost, "serve", "--port", "0", "--panel", "default.panel", "--script", "soak.gh", "--loop",
             "--flightgear", f"127.0.0.1:{flightgear_port}"],
            cwd=folder, stdout=open(stdout_path, "w"), stderr=open(self.stderr_path, "w"))
        printed = flight.wait_for("gaugehost serve listening", lambda: self.listening(stdout_path))
        self.url = printed.split(" at ")[1].strip()

    def listening(self, stdout_path):
        if self.process.poll() is not None:
            raise flight.Failure(f"gaugehost serve ended ({self.process.returncode}); see serve-stderr.log")
        with open(stdout_path) as file:
            line = file.readline()
        return line if line.endswith("\n") and line.startswith("serving ") else None

    def sample(self):
        status = open(f"/proc/{self.process.pid}/status").read()
        fields = dict(line.split(":", 1) for line in status.splitlines() if ":" in line)
        return {
            "rss": int(fields["VmRSS"].split()[0]) * 1024,
            "threads": int(fields["Threads"]),
            "files": len(os.listdir(f"/proc/{self.process.pid}/fd")),
            # The private copies of the module files it runs (numbered; the
            # sound library beside them is not one).
            "copies": len(glob.glob(os.path.join(tempfile.gettempdir(), f"gaugehost-serve-{self.process.pid}-*", "[0-9]*-*"))),
        }

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return "killed after 30 s"

    def errors(self):
        with open(self.stderr_path, errors="replace") as file:
            return file.read()


class Pages:
    """pages.mjs in a process group of its own (node and its Chromium); its
    lines are read as they come."""

    def __init__(self, url, minutes, work):
        self.log = open(os.path.join(work, "pages.jsonl"), "w")
        self.process = subprocess.Popen(
            ["node", os.path.join(HERE, "pages.mjs"), url, str(minutes)], cwd=HERE, stdout=subprocess.PIPE,
            stderr=open(os.path.join(work, "pages-stderr.log"), "w"), text=True, start_new_session=True)
        self.samples, self.troubles, self.summary = [], [], None
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        for line in self.process.stdout:
            self.log.write(line)
            self.log.flush()
            try:
                report = json.loads(line)
            except ValueError:
                continue
            kind = report.get("kind")
            if kind == "sample":
                self.samples.append(report)
            elif kind == "trouble":
                self.troubles.append(report)
                flight.log(f"  {report['page']}: {report['what']}")
            elif kind == "summary":
                self.summary = report

    def wait(self, limit):
        try:
            status = self.process.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            raise flight.Failure(f"the pages did not end within {limit:.0f} s of the run's end")
        self.reader.join(10)
        if status != 0 or self.summary is None:
            raise flight.Failure(f"the pages' driver ended with {status}; see pages-stderr.log")

    def stop(self):
        flight.stop_group(self.process, "the pages")


def window(samples, start, end):
    chosen = [s for s in samples if start <= s["seconds"] <= end]
    if not chosen:
        raise flight.Failure(f"no sample between {start} and {end} s")
    return chosen


def judge(samples, pages, server_status, server_errors, reloads, seconds, first_reload):
    """The figures of the run and what failed, if anything did."""
    failures = []
    # Warm-up: the first sixth of the run (ten minutes of an hour), in which
    # every page has joined, and the first reload, which a shorter run
    # reaches only after its first sixth: the first reload's memory is the
    # module's and its bitmaps' for the rest of the run, not a leak.
    span = seconds / 6
    warm = span if first_reload is None else max(span, first_reload + 2 * SAMPLE_SECONDS)
    first, last = window(samples, warm, warm + span), window(samples, seconds - span, seconds)
    figures = {
        "rss_first": max(s["rss"] for s in first),
        "rss_last": max(s["rss"] for s in last),
        "rss_peak": max(s["rss"] for s in samples),
        "files_first": max(s["files"] for s in first),
        "files_last": max(s["files"] for s in last),
        "threads": sorted({s["threads"] for s in samples}),
        "copies": samples[-1]["copies"],
    }
    if figures["rss_last"] - figures["rss_first"] > RSS_SLACK:
        failures.append(f"resident memory grew from {figures['rss_first']} to {figures['rss_last']} bytes")
    if figures["files_last"] > figures["files_first"]:
        failures.append(f"open files grew from {figures['files_first']} to {figures['files_last']}")
    if figures["copies"] != len(MODULES):
        failures.append(f"{figures['copies']} module copies left in the server's folder, not {len(MODULES)}")
    summary = pages.summary
    for page in summary["pages"]:
        if page["backwards"]:
            failures.append(f"the {page['name']} page painted {page['backwards']} frames out of order")
        if page["stalls"]:
            failures.append(f"the {page['name']} page went {page['stalls']} times 10 s without a frame")
    said = summary["said"]
    if said["errors"]:
        failures.append(f"the server reported {len(said['errors'])} errors: {said['errors'][:3]}")
    if len(said["reloaded"]) != reloads:
        failures.append(f"{reloads} module files written anew, {len(said['reloaded'])} reloads reported")
    unlinked = [s["seconds"] for s in pages.samples if s["pages"][0]["link"] != "live"]
    if unlinked:
        failures.append(f"the link was not live at {len(unlinked)} samples, first at {unlinked[0]} s")
    lost = [line for line in said["log"] if "lost" in line or "cannot" in line]
    if lost:
        failures.append(f"the link said: {lost[:3]}")
    if pages.troubles:
        failures.append(f"{len(pages.troubles)} troubles on the pages, first: {pages.troubles[0]}")
    if server_errors.strip():
        failures.append(f"the server printed on its standard error: {server_errors.strip()[:500]}")
    if server_status != 0:
        failures.append(f"the server ended with {server_status} on SIGTERM")
    return figures, failures


def soak(args, fg, bin_dir):
    minutes = args.minutes
    gaugehost, built, folder = panel_folders(args.gaugehost, bin_dir, args.work)
    fg.start()
    fg.wait_flying(600)
    flight.settle(fg)
    engage_autopilot(fg)
    server = Server(gaugehost, folder, args.work, fg.port)
    flight.log(f"serving at {server.url}, linked to FlightGear on {fg.port}")
    pages = None
    try:
        pages = Pages(server.url, minutes, args.work)
        start = time.monotonic()
        # The pages' clock starts once Chromium has loaded them; this one
        # runs as long, and the pages' last sample comes after it.
        samples, reloads, first_reload = [], 0, None
        sample_log = open(os.path.join(args.work, "server-samples.jsonl"), "w")
        next_reload = args.reload_every * 60
        while (elapsed := time.monotonic() - start) < minutes * 60:
            if fg.process.poll() is not None:
                raise flight.Failure(f"FlightGear exited ({fg.process.returncode})")
            if server.process.poll() is not None:
                raise flight.Failure(f"gaugehost serve exited ({server.process.returncode})")
            sample = server.sample()
            sample["seconds"] = round(elapsed)
            samples.append(sample)
            print(json.dumps(sample), file=sample_log, flush=True)
            # The last reload comes at least a minute before the end, so that
            # its report is seen.
            if elapsed >= next_reload and elapsed < minutes * 60 - 60:
                name = MODULES[reloads % len(MODULES)]
                rewrite_module(built, folder, name)
                reloads += 1
                first_reload = elapsed if first_reload is None else first_reload
                flight.log(f"  {name} written anew (reload {reloads})")
                next_reload += args.reload_every * 60
            if len(samples) % 30 == 0:
                flight.log(f"  {elapsed / 60:.0f} min: {sample['rss'] / 1048576:.1f} MiB resident, "
                           f"{sample['files']} open files, {sample['threads']} threads")
            time.sleep(SAMPLE_SECONDS - (time.monotonic() - start) % SAMPLE_SECONDS)
        pages.wait(300)
        altitude = fg.get(flight.ALTITUDE)
        crashed = fg.get("/sim/crashed")
    finally:
        if pages:
            pages.stop()
        status = server.stop()
    figures, failures = judge(samples, pages, status, server.errors(), reloads, minutes * 60, first_reload)
    figures.update(minutes=minutes, reloads=reloads, samples=len(samples), altitude=altitude, crashed=crashed)
    report(figures, pages.summary)
    if failures:
        raise flight.Failure("; ".join(failures))


def report(figures, summary):
    pages = {page["name"]: page for page in summary["pages"]}
    mib = 1048576
    flight.log(f"figures: {json.dumps(figures)}")
    flight.log(f"pages: {json.dumps(summary['pages'])}; the server said: {json.dumps(summary['said']['counts'])}")
    print("| Date | Minutes | Resident (MiB), warm → end (peak) | Open files | Reloads | "
          "Frames painted: panel / gauge / slow / reconnecting (loads) | Out of order | Errors |")
    print(f"| {time.strftime('%Y-%m-%d')} | {figures['minutes']:g} | "
          f"{figures['rss_first'] / mib:.1f} → {figures['rss_last'] / mib:.1f} ({figures['rss_peak'] / mib:.1f}) | "
          f"{figures['files_first']} → {figures['files_last']} | {figures['reloads']} | "
          f"{pages['panel']['painted']:,} / {pages['gauge']['painted']:,} / {pages['slow']['painted']:,} / "
          f"{pages['reconnecting']['painted']:,} ({pages['reconnecting']['loads']}) | "
          f"{sum(page['backwards'] for page in summary['pages'])} | {len(summary['troubles'])} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--gaugehost", required=True)
    parser.add_argument("--bin", required=True, help="the folder of the modules and default.panel")
    parser.add_argument("--work", required=True, help="a folder for the run's files and logs")
    parser.add_argument("--minutes", type=float, default=60, help="how long the panel flies (default 60)")
    parser.add_argument("--reload-every", type=float, default=5, metavar="MINUTES",
                        help="how often a module file is written anew (default 5)")
    args = parser.parse_args()
    missing = missing_tools()
    if missing:
        print(f"skipped: {', '.join(missing)} not found (tools/install-packages.sh test installs them)")
        return SKIP
    if args.minutes < 2:
        parser.error("--minutes: at least 2")
    os.makedirs(args.work, exist_ok=True)
    args.gaugehost = os.path.abspath(args.gaugehost)
    bin_dir = os.path.abspath(args.bin)

    def give_up(number, frame):
        raise flight.Failure(f"stopped by signal {number}")

    signal.signal(signal.SIGTERM, give_up)

    def fly_long(fg):
        soak(args, fg, bin_dir)
        flight.log("passed")

    return flight.with_flightgear(args.work, flight.free_port(), fly_long)

if __name__ == "__main__":
    sys.exit(main())
