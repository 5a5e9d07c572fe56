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


KINDS = ("minimal-os", "debug", "release", "release-in-place",
         "linux-bios", "linux-debug", "linux-release", "linux-release-in-place")
LABELS = {"minimal-os": "(a) BIOS alone, minimal OS", "debug": "(b) test bed, debug images",
          "release": "(c') test bed, release images, quiet, PEIMs copied",
          "release-in-place": "(c) test bed, release images, quiet, in place",
          "linux-bios": "(a) BIOS alone, Linux", "linux-debug": "(b) test bed, debug images, Linux",
          "linux-release": "(c') test bed, release images, quiet, copied, Linux",
          "linux-release-in-place": "(c) test bed, release images, quiet, in place, Linux"}


def measure(kernel, debug_images, release_images, linux, wakes, folder):
    """The six runs side by side; (figures per kind, None) or (None, why not)."""
    out = os.path.join(folder, "figures.json")
    images = {kind: debug_images if "debug" in kind else release_images for kind in KINDS}
    kinds = [argument for kind in KINDS for argument in ("--kind", f"{kind}={images[kind]}")]
    run = subprocess.run([sys.executable, os.path.join(HERE, "wake-latency.py"), "--kernel", kernel,
                          "--linux", linux, "--cycles", str(wakes), "--json", out] + kinds,
                         capture_output=True, text=True, timeout=1200)
    if run.returncode != 0:
        lines = (run.stdout + run.stderr).strip().splitlines()
        return None, lines[0] if lines else f"exit status {run.returncode}"
    with open(out) as data:
        return json.load(data), None


def instructions(kernel, release_images):
    """Instructions per step of a release wake: a short run under -icount
    shift=0, where the time stamp counter counts instructions; None if it fails."""
    with tempfile.TemporaryDirectory(prefix="wake-icount-") as folder:
        out = os.path.join(folder, "icount.json")
        run = subprocess.run([sys.executable, os.path.join(HERE, "wake-latency.py"), "--kernel", kernel, "--icount",
                              "--kind", f"release-in-place={release_images}", "--cycles", "3", "--json", out],
                             capture_output=True, text=True, timeout=600)
        if run.returncode != 0:
            return None
        with open(out) as data:
            steps = json.load(data)["release-in-place"]["steps"]
    return [int(statistics.median(values)) for values in zip(*[v[:-1] for _, v in steps])]


def tsc_rate(steps):
    """Ticks per second: the counter at each steps line against the host's arrival stamp of it."""
    (first_time, first), (last_time, last) = steps[0], steps[-1]
    return (last[-1] - first[-1]) / (last_time - first_time)


def main():
    kernel, debug_images, release_images, linux = sys.argv[1:5]
    wakes = int(sys.argv[5]) if len(sys.argv) > 5 else 20
    with tempfile.TemporaryDirectory(prefix="wake-latency-") as folder:
        figures, error = measure(kernel, debug_images, release_images, linux, wakes, folder)
    runs = {kind: ((figures or {}).get(kind), error) for kind in KINDS}
    t = table.Table(f"Wake latency, QMP system_wakeup to the OS's first line after the wake (pc, TCG, "
                    f"-nodefaults: no VGA)",
                    f"{wakes} wakes per run, the six runs side by side and woken in turn; each console line "
                    "stamped on the host as it arrives on a unix socket")
    for floor_kind, kinds in (("minimal-os", ("minimal-os", "debug", "release", "release-in-place")),
                              ("linux-bios", ("linux-bios", "linux-debug", "linux-release",
                                              "linux-release-in-place"))):
        floor = statistics.median(runs[floor_kind][0]["latencies_ms"]) if runs[floor_kind][0] else None
        for kind in kinds:
            data, error = runs[kind]
            if data is None:
                t.failed(LABELS[kind], error)
                continue
            ms = data["latencies_ms"]
            median = statistics.median(ms)
            beside = f"{data['lines']} debug console lines, {data['bytes']} bytes in the run"
            if data.get("tb_invalidated_per_cycle"):
                beside += f"; {statistics.median(data['tb_invalidated_per_cycle']):.0f} translated blocks thrown away per cycle"
            if kind == floor_kind and data.get("first_lines"):
                first = sorted({line.split("] ", 1)[-1] for line in data["first_lines"]})
                beside = f"the OS's line: \"{'; '.join(first)}\"; {beside}"
            if floor is not None and kind != floor_kind:
                beside = f"{median / floor:.2f}x the floor; {beside}"
            t.row(f"{LABELS[kind]}: median", median, "ms", compare=beside)
            t.row(f"{LABELS[kind]}: min / max", min(ms), "ms", compare=f"max {max(ms):.2f} ms")
        last = kinds[-1]
        if floor is not None and runs[last][0] is not None:
            ratio = statistics.median(runs[last][0]["latencies_ms"]) / floor
            t.row(f"{LABELS[last].split(' ', 1)[0]}/(a) at the median{', Linux' if 'linux' in last else ''}",
                  ratio, "", goal=table.at_most(GOAL_RATIO, "x"))
    t.print()
    floor = statistics.median(runs["minimal-os"][0]["latencies_ms"]) if runs["minimal-os"][0] else None
    data = runs["release-in-place"][0]
    if data is None or len(data["steps"]) < 2:
        return 0
    rate = tsc_rate(data["steps"])
    s = table.Table("Where the release wake's milliseconds go, (c) in place (median per step over the wakes)",
                    f"time stamp counter ticks of each step, at {rate / 1e9:.3f} GHz (the counter's rate against "
                    "the host's stamps); the BIOS's share is the host's latency less the test bed's steps; "
                    "instructions per step from a run under -icount shift=0")
    per_step = list(zip(*[values[:-1] for _, values in data["steps"]]))
    test_bed = [sum(values[:-2]) / rate * 1000 for _, values in data["steps"]]
    bios = [latency - steps for latency, steps in zip(data["latencies_ms"], test_bed)]
    counted = instructions(kernel, release_images)
    copied = runs["release"][0]
    s.row("BIOS resume path: system_wakeup to the re-entry stub", statistics.median(bios), "ms",
          compare=f"floor (a) {floor:.2f} ms" if floor is not None else "floor not measured")
    copied_steps = None
    if copied is not None and len(copied["steps"]) >= 2:
        copied_rate = tsc_rate(copied["steps"])
        copied_steps = [statistics.median(ticks) / copied_rate * 1000
                        for ticks in zip(*[values[:-1] for _, values in copied["steps"]])]
    for index, (name, ticks) in enumerate(zip(STEP_NAMES, per_step)):
        part = "part of (c)" if index < len(STEP_NAMES) - 1 else "after the OS's line: not part of (c)"
        count = f"; {counted[index]} instructions" if counted else ""
        other = f"; {copied_steps[index]:.2f} ms with the PEIMs copied (c')" if copied_steps else ""
        s.row(name, statistics.median(ticks) / rate * 1000, "ms", compare=part + count + other)
    s.print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
