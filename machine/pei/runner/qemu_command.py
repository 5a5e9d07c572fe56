"""QEMU command lines for the PEI test bed's runs, built in one place.

Every run boots the test bed kernel (multiboot, -kernel) with its modules
(-initrd, comma-separated), writes the test bed's debug console (port 0x402)
to a file and lets the test bed end QEMU through isa-debug-exit (port 0xF4,
see exit_status.py). What differs between runs is a keyword: the serial
console (Linux), a QMP socket (the cycle runs), QEMU's interrupt log (-d int,
for the SMM counts), -icount, the accelerator.
"""
import shlex

# The ports of include/hw/DebugPorts.h (DEBUG_CONSOLE_PORT, DEBUG_EXIT_PORT).
DEBUG_CONSOLE_PORT = 0x402
EXIT_PORT = 0xF4


def accelerator_arguments(machine, accel):
    """-machine and the accelerator: KVM here has no SMM (smm=off) and takes the host's processor."""
    if accel == "kvm":
        return ["-machine", machine + ",smm=off", "-accel", "kvm", "-cpu", "host"]
    if accel != "tcg":
        raise ValueError(f"unknown accelerator {accel}")
    return ["-machine", machine]


def interrupt_log_arguments(path):
    """QEMU writes each interrupt and SMM entry to path (TCG only)."""
    return ["-d", "int", "-D", path]


def debug_devices(chardev):
    """The test bed's debug console, written to chardev, and its exit port."""
    return ["-device", f"isa-debugcon,iobase=0x{DEBUG_CONSOLE_PORT:x},chardev={chardev}",
            "-device", f"isa-debug-exit,iobase=0x{EXIT_PORT:x},iosize=0x04"]


def qmp_arguments(path):
    return ["-qmp", f"unix:{path},server=on,wait=off"]


def test_bed(qemu, machine, kernel, append, modules, debug_log, *, memory=128, accel="tcg", serial_log=None,
             qmp=None, interrupt_log=None, icount=False, extra=()):
    """The command line of one run of the test bed."""
    command = [qemu] + accelerator_arguments(machine, accel) + [
        "-m", str(memory), "-display", "none", "-nodefaults", "-no-reboot",
        "-kernel", kernel, "-append", append, "-initrd", ",".join(modules)]
    if serial_log:
        command += ["-serial", "file:" + serial_log]
    command += ["-chardev", "file,id=dbg,path=" + debug_log] + debug_devices("dbg")
    if qmp:
        command += qmp_arguments(qmp)
    if icount:
        command += ["-icount", "shift=0"]
    if interrupt_log:
        command += interrupt_log_arguments(interrupt_log)
    return command + list(extra)


def kvm_probe(qemu, machine, qmp):
    """A machine that stops before its first instruction, to ask QMP whether KVM runs."""
    return [qemu] + accelerator_arguments(machine, "kvm") + ["-display", "none", "-nodefaults", "-S"] + \
        qmp_arguments(qmp)


def shown(command):
    """The command as a shell would take it, for a report."""
    return " ".join(shlex.quote(part) for part in command)
