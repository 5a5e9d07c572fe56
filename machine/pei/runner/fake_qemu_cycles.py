#!/usr/bin/python3
"""A stand-in for QEMU in the tests of run-cycles.py: it writes a console as
the test bed and the BIOS would, serves QMP (query-status, system_wakeup,
query-kvm, quit) and goes wrong where FAKE_QEMU_PLAN (JSON) says:
{"cycle": N, "fault": F} with F one of no-suspend, no-vector, other-vector,
fail-at-os, exit-in-resume, extra-line, refuse-kvm, smi-before-sleep (an SMM
entry in Wakeup's code in that cycle's saving boot), no-bios-smi (the BIOS's
resume path takes no SMI in that wake), exit-status (QEMU ends with 35 after
the verdict), line-after-verdict, line-before-verdict, no-output (nothing on
the console; QEMU ends with 33 a second later). With -D it writes an interrupt log as
QEMU's -d int on pc: the BIOS's SMI at its boot and one on each resume path."""
import json
import os
import socket
import sys
import threading
import time


def option(name):
    return sys.argv[sys.argv.index(name) + 1]


plan = json.loads(os.environ.get("FAKE_QEMU_PLAN", "{}"))
fault_cycle, fault = plan.get("cycle", 0), plan.get("fault", "")
qmp_path = option("-qmp")[len("unix:"):].split(",")[0]
if "-S" in sys.argv:                              # the runner's KVM probe
    if fault == "refuse-kvm":
        print("Could not access KVM kernel module: No such file or directory", file=sys.stderr)
        sys.exit(1)
state = {"status": "running"}
woken = threading.Event()
finished = threading.Event()


def serve():
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(qmp_path)
    server.listen(1)
    while True:
        client, _ = server.accept()
        client.sendall(b'{"QMP": {"version": {}, "capabilities": []}}\n')
        buffer = b""
        while True:
            chunk = client.recv(4096)
            if not chunk:
                break
            buffer += chunk
            while b"\n" in buffer:
                line, buffer = buffer.split(b"\n", 1)
                name = json.loads(line)["execute"]
                answer = {}
                if name == "query-status":
                    answer = {"status": state["status"], "running": state["status"] == "running"}
                elif name == "system_wakeup":
                    # Answer before the machine goes on: after the last cycle
                    # the fake exits at once and would close QMP unanswered.
                    state["status"] = "running"
                    client.sendall(b'{"return": {}}\n')
                    woken.set()
                    continue
                elif name == "query-kvm":
                    answer = {"enabled": True, "present": True}
                elif name == "quit":
                    client.sendall(b'{"return": {}}\n')
                    finished.set()
                    return
                client.sendall(json.dumps({"return": answer}).encode() + b"\n")


threading.Thread(target=serve, daemon=True).start()
if "-S" in sys.argv:
    finished.wait(10)
    sys.exit(0)

scenario_line = option("-append")
scenario = scenario_line.split()[0][len("scenario="):]
cycles = int(scenario_line.split("cycles=")[1])
console = open(option("-chardev").split("path=")[1], "w", encoding="latin-1")
interrupts = open(option("-D"), "w", encoding="latin-1") if "-D" in sys.argv else None


def smm_entry(ip):
    if interrupts:
        interrupts.write(f"SMM: enter\nEAX=00000000 EBX=00000000\nEIP={ip:08x} EFL=00000002\n"
                         f"SMM: after RSM\nEIP={ip:08x} EFL=00000002\n")
        interrupts.flush()


WAKEUP_LOADED = "[pei] Wakeup: image base 0x400000, loaded at 0x1200000, 0 fix-ups"


def say(*lines):
    for line in lines:
        console.write(line + "\r\n")
    console.flush()


if fault == "no-output":
    time.sleep(1)
    sys.exit(33)
say("SeaBIOS (version fake)")
smm_entry(0xEACED)
say(f"[pei] PEI test bed, scenario {scenario}")
for cycle in range(1, cycles + 1):
    here = cycle == fault_cycle
    say(f"[pei] cycle {cycle} of {cycles}: saving boot", WAKEUP_LOADED)
    if here and fault == "smi-before-sleep":
        smm_entry(0x1200100)
    say(f"[pei] cycle {cycle}: BIOS FACS at 0x7FE0000, "
        "Firmware_Waking_Vector 0x7000", f"[pei] cycle {cycle}: entering S3 through PM1a_CNT at 0xB004")
    if here and fault == "no-suspend":
        time.sleep(30)
    state["status"] = "suspended"
    woken.wait(30)
    woken.clear()
    say("In resume (status=254)")
    if not (here and fault == "no-bios-smi"):
        smm_entry(0xEACED)
    if here and fault == "no-vector":
        time.sleep(30)
    say(f"Jump to resume vector ({'7010' if here and fault == 'other-vector' else '7000'})",
        f"[pei] re-entry stub: protected mode again after wake {cycle}", f"[pei] cycle {cycle} of {cycles}: resume boot",
        WAKEUP_LOADED)
    if here and fault == "exit-in-resume":
        say("[pei] exception 13, error code 0x0, at 10:714E, eflags 0x2")
        sys.exit(37)
    say("[pei] calling S3RestoreConfig2 as the DXE IPL does", "[os32] entered at stack 0x117F58: 0x0 0x0 0x0")
    if here and fault == "extra-line":
        say("an unexpected line")
    say(f"[os] cycle {cycle}: time stamp counter from the re-entry stub to the OS waking vector: 1000")
    if here and fault == "fail-at-os":
        say(f"[os] OS memory at 0x1800000 holds 0x00000000, cycle {cycle} wrote 0x02020202",
            "[pei] FAIL: OS memory holds this cycle's pattern", "[pei] result: fail (1 checks)")
        sys.exit(35)
    say(f"[os] cycle {cycle} of {cycles}: 32-bit waking vector, OS memory and lock boxes byte-exact")
if fault == "line-before-verdict":
    say("[pei] one more line")
say("[pei] result: pass")
if fault == "line-after-verdict":
    say("[pei] one more line")
sys.exit(35 if fault == "exit-status" else 33)
