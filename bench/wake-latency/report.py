#!/usr/bin/env python3
"""Wake latency side by side, one table: the BIOS alone resuming a minimal OS
(the floor), the test bed's S3 cycle with the debug images and full console,
and with the release images in quiet mode; then where the release wake's
milliseconds go, from the test bed's time stamp counter stamps.

Usage: report.py KERNEL DEBUG_IMAGES RELEASE_IMAGES [WAKES]"""
import json
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import table  # noqa: E402

GOAL_RATIO = 1.3
STEP_NAMES = ("re-entry stub to the resume boot", "resume boot: Foundation, volume, three PEIMs loaded and run",
              "S3RestoreConfig2 up to the executor", "executor stand-in", "Wakeup after the executor to the OS vector",
              "the OS side's checks, then its verdict")


def measure(kernel, debug_images, release_images, wakes, folder):
    """The three runs side by side; (figures per kind, None) or (None, why not)."""
    out = os.path.join(folder, "figures.json")
    run = subprocess.run([sys.executable, os.path.join(HERE, "wake-latency.py"), "--kernel", kernel,
                          "--kind", f"minimal-os={release_images}", "--kind", f"debug={debug_images}",
                          "--kind", f"release={release_images}", "--cycles", str(wakes), "--json", out],
                         capture_output=True, text=True, timeout=1200)
    if run.returncode != 0:
        lines = (run.stdout + run.stderr).strip().splitlines()
        return None, lines[0] if lines else f"exit status {run.returncode}"
    with open(out) as data:
        return json.load(data), None


def tsc_rate(steps):
    """Ticks per second: the counter at each steps line against the host's arrival stamp of it."""
    (first_time, first), (last_time, last) = steps[0], steps[-1]
    return (last[-1] - first[-1]) / (last_time - first_time)


def main():
    kernel, debug_images, release_images = sys.argv[1:4]
    wakes = int(sys.argv[4]) if len(sys.argv) > 4 else 20
    with tempfile.TemporaryDirectory(prefix="wake-latency-") as folder:
        figures, error = measure(kernel, debug_images, release_images, wakes, folder)
    runs = {kind: ((figures or {}).get(kind), error) for kind in ("minimal-os", "debug", "release")}
    t = table.Table(f"Wake latency, QMP system_wakeup to the OS's first line after the wake (pc, TCG, "
                    f"-nodefaults: no VGA)",
                    f"{wakes} wakes per run, the three runs side by side and woken in turn; each console line "
                    "stamped on the host as it arrives on a unix socket")
    labels = {"minimal-os": "(a) BIOS alone, minimal OS", "debug": "(b) test bed, debug images",
              "release": "(c) test bed, release images, quiet"}
    floor = None
    if runs["minimal-os"][0] is not None:
        floor = statistics.median(runs["minimal-os"][0]["latencies_ms"])
    for kind, (data, error) in runs.items():
        if data is None:
            t.failed(labels[kind], error)
            continue
        ms = data["latencies_ms"]
        median = statistics.median(ms)
        beside = f"{data['lines']} console lines, {data['bytes']} bytes in the run"
        if floor is not None and kind != "minimal-os":
            beside = f"{median / floor:.2f}x the floor; {beside}"
        t.row(f"{labels[kind]}: median", median, "ms", compare=beside)
        t.row(f"{labels[kind]}: min / max", min(ms), "ms", compare=f"max {max(ms):.2f} ms")
    if floor is not None and runs["release"][0] is not None:
        ratio = statistics.median(runs["release"][0]["latencies_ms"]) / floor
        t.row("(c)/(a) at the median", ratio, "", goal=table.at_most(GOAL_RATIO, "x"))
    t.print()
    data = runs["release"][0]
    if data is None or len(data["steps"]) < 2:
        return 0
    rate = tsc_rate(data["steps"])
    s = table.Table("Where the release wake's milliseconds go (median per step over the wakes)",
                    f"time stamp counter ticks of each step, at {rate / 1e9:.3f} GHz (the counter's rate against "
                    "the host's stamps); the BIOS's share is the host's latency less the test bed's steps")
    per_step = list(zip(*[values[:-1] for _, values in data["steps"]]))
    test_bed = [sum(values[:-2]) / rate * 1000 for _, values in data["steps"]]
    bios = [latency - steps for latency, steps in zip(data["latencies_ms"], test_bed)]
    s.row("BIOS resume path: system_wakeup to the re-entry stub", statistics.median(bios), "ms",
          compare=f"floor (a) {floor:.2f} ms" if floor is not None else "floor not measured")
    for name, ticks in zip(STEP_NAMES[:-1], per_step):
        s.row(name, statistics.median(ticks) / rate * 1000, "ms", compare="part of (c)")
    s.row(STEP_NAMES[-1], statistics.median(per_step[-1]) / rate * 1000, "ms",
          compare="after the OS's line: not part of (c)")
    s.print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
