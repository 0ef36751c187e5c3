#!/usr/bin/env python3
"""Medians of a panel_bench run and the ratios the renderer is held to.

    panel_bench --benchmark_repetitions=5 --benchmark_out=run.json
    bench/ratios.py run.json
"""
import json
import sys

UNITS = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}


def main():
    with open(sys.argv[1]) as f:
        run = json.load(f)
    rows = run["benchmarks"]
    # The medians of repetitions, or the single runs when there are none.
    if any(b.get("aggregate_name") == "median" for b in rows):
        rows = [b for b in rows if b.get("aggregate_name") == "median"]
    cpu = {}
    for b in rows:
        name = b.get("run_name", b["name"])
        cpu[name] = b["cpu_time"] * UNITS[b["time_unit"]]
        allocations = f"  {b['allocs/iter']:g} allocations a frame" if "allocs/iter" in b else ""
        print(f"{name:13} {cpu[name]:9.1f} us{allocations}")

    def ratio(a, b):
        return cpu[a] / cpu[b] if a in cpu and b in cpu else float("nan")

    print()
    print(f"RenderCairo / Render       {ratio('RenderCairo', 'Render'):6.1f}   (at least 15)")
    print(f"RenderPixman / Render      {ratio('RenderPixman', 'Render'):6.1f}")
    print(f"RenderWhole / Copy         {ratio('RenderWhole', 'Copy'):6.1f}   (at most 10)")
    print(f"RenderCairo / RenderWhole  {ratio('RenderCairo', 'RenderWhole'):6.1f}")
    print(f"RenderPixman / RenderWhole {ratio('RenderPixman', 'RenderWhole'):6.1f}")


if __name__ == "__main__":
    main()
