"""One QEMU machine running U-Boot for x86, driven over its serial console.

The serial console is QEMU's stdio; the debug console (port 0x402) goes to a
file of its own. Every wait has a timeout; everything the machine prints on the
serial console is written to the transcript file as it arrives, so a run that
hangs or fails still leaves both records behind.
"""

import os
import select
import subprocess
import time

UBOOT_ROM = "/usr/lib/u-boot/qemu-x86/u-boot.rom"
QEMU = "qemu-system-i386"
PROMPT = b"=> "
AUTOBOOT = b"Hit any key to stop autoboot"


class StepTimeout(Exception):
    """The expected text did not arrive in time; carries what did arrive."""

    def __init__(self, waited_for, seen):
        super().__init__("timed out waiting for %r" % waited_for)
        self.waited_for = waited_for
        self.seen = seen


class MachineGone(Exception):
    """QEMU ended while a step still waited for output."""


class Step:
    """What one command printed: serial output up to the next prompt (without
    the echoed command line) and the debug-console bytes written meanwhile."""

    def __init__(self, command, serial, debug, prompt_returned):
        self.command = command
        self.serial = serial
        self.debug = debug
        self.prompt_returned = prompt_returned


class UBootSession:
    def __init__(self, fat_dir, transcript_path, debug_path, memory_mb=512, vga=True):
        self.fat_dir = fat_dir
        self.vga = vga
        self.transcript_path = transcript_path
        self.debug_path = debug_path
        self.memory_mb = memory_mb
        self.process = None
        self.transcript = None
        self.pending = b""
        self.debug_offset = 0

    def command_line(self):
        # QEMU's default VGA card: U-Boot's VESA driver gives a graphics output
        # protocol. Without it (-nodefaults) the machine has no display at all.
        display = ["-device", "VGA"] if self.vga else []
        return [
            QEMU, "-bios", UBOOT_ROM, "-m", str(self.memory_mb),
            "-display", "none", "-nodefaults", "-no-reboot", *display,
            "-serial", "stdio",
            "-drive", "if=virtio,format=raw,file=fat:rw:" + self.fat_dir,
            "-chardev", "file,id=dbg,path=" + self.debug_path,
            "-device", "isa-debugcon,iobase=0x402,chardev=dbg",
        ]

    def __enter__(self):
        open(self.debug_path, "wb").close()
        self.transcript = open(self.transcript_path, "wb")
        self.process = subprocess.Popen(
            self.command_line(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT)
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
        if self.process:
            self.process.wait()
            self.process.stdout.close()
            self.process.stdin.close()
            self.process = None
        if self.transcript:
            self.transcript.close()
            self.transcript = None

    def _receive(self, deadline):
        """Reads what the serial console has before the deadline; False when
        the deadline passed with nothing new."""
        wait = deadline - time.monotonic()
        if wait <= 0:
            return False
        ready, _, _ = select.select([self.process.stdout], [], [], min(wait, 0.2))
        if not ready:
            return True
        data = os.read(self.process.stdout.fileno(), 65536)
        if not data:
            raise MachineGone("QEMU ended, exit code %s" % self.process.wait())
        self.transcript.write(data)
        self.transcript.flush()
        self.pending += data
        return True

    def wait_for(self, text, timeout):
        """Returns everything up to and including text; raises StepTimeout."""
        deadline = time.monotonic() + timeout
        while text not in self.pending:
            if not self._receive(deadline):
                seen, self.pending = self.pending, b""
                raise StepTimeout(text, seen)
        end = self.pending.index(text) + len(text)
        seen, self.pending = self.pending[:end], self.pending[end:]
        return seen

    def new_debug_output(self):
        with open(self.debug_path, "rb") as log:
            log.seek(self.debug_offset)
            data = log.read()
        self.debug_offset += len(data)
        return data

    def type_line(self, line):
        self.process.stdin.write(line.encode() + b"\n")
        self.process.stdin.flush()

    def boot_to_prompt(self, timeout=30):
        """Stops the autoboot countdown and waits for the first prompt."""
        banner = self.wait_for(AUTOBOOT, timeout)
        self.process.stdin.write(b" ")
        self.process.stdin.flush()
        banner += self.wait_for(PROMPT, timeout)
        return Step("", banner, self.new_debug_output(), True)

    def run(self, command, timeout=20, halt_pattern=None, hang_seconds=3):
        """Types one command and waits for the prompt that follows its output.
        When the debug console matches halt_pattern first, the machine gets
        hang_seconds more to come back; a step that does not is recorded with
        prompt_returned False instead of running into the timeout."""
        self.type_line(command)
        echo = self.wait_for(b"\n", timeout)
        if command.encode() not in echo:
            raise StepTimeout(command.encode(), echo)
        deadline = time.monotonic() + timeout
        debug = b""
        while PROMPT not in self.pending:
            debug += self.new_debug_output()
            if halt_pattern is not None and halt_pattern.search(debug):
                deadline = min(deadline, time.monotonic() + hang_seconds)
            if not self._receive(deadline):
                if halt_pattern is not None and halt_pattern.search(debug):
                    serial, self.pending = self.pending, b""
                    return Step(command, serial, debug, False)
                raise StepTimeout(PROMPT, self.pending)
        output = self.wait_for(PROMPT, timeout)
        return Step(command, output[:-len(PROMPT)], debug + self.new_debug_output(), True)
