#!/usr/bin/env python3
"""`gaugehost serve` and the signals a terminal, a service manager or a
closed pipe sends it.

SIGINT, SIGTERM and SIGHUP each end it in order: exit status 0, nothing on
standard error. SIGPIPE does not end it: a page that went away is that
connection's error, and the server goes on serving. Each server is started
on a port the system picks and stopped by its process id.
"""

import argparse
import os
import signal
import subprocess
import sys
import time
import urllib.request


def start(gaugehost, folder):
    server = subprocess.Popen([gaugehost, "serve", "--port", "0", "--panel", "default.panel"], cwd=folder,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    line = server.stdout.readline()
    if not line.startswith("serving "):
        server.kill()
        raise AssertionError(f"serve did not start: {line!r} {server.stderr.read()}")
    return server, line.split(" at ")[1].strip()


def answers(url):
    with urllib.request.urlopen(url, timeout=10) as reply:
        return reply.status


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--gaugehost", required=True)
    parser.add_argument("--bin", required=True)
    args = parser.parse_args()
    failures = []
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE):
        name = signal.Signals(number).name
        server, url = start(os.path.abspath(args.gaugehost), args.bin)
        try:
            answers(url)
            server.send_signal(number)
            if number == signal.SIGPIPE:
                time.sleep(0.5)
                if server.poll() is not None:
                    failures.append(f"{name} ended the server ({server.returncode})")
                elif answers(url) != 200:
                    failures.append(f"after {name} the page is not served")
                server.send_signal(signal.SIGTERM)
            status = server.wait(timeout=20)
            errors = server.stderr.read()
            if status != 0 or errors:
                failures.append(f"{name}: exit status {status}, standard error {errors!r}")
            else:
                print(f"{name}: ended in order" if number != signal.SIGPIPE else f"{name}: served on")
        finally:
            if server.poll() is None:
                server.kill()
                server.wait()
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
