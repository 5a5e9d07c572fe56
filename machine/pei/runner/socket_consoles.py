"""A QEMU process whose consoles and QMP are unix sockets the runner reads
as they arrive, so each line is stamped when QEMU writes it and not when a
file is next polled.

Every console is a `-chardev socket,server=on,wait=on`: QEMU creates them in
the order given and waits for the runner on each before the machine starts,
so no byte is lost. `events` hands out what arrives, one at a time:
("line", console, text, stamp), ("qmp", message, stamp) for events and
command answers alike, or ("exit", status, stamp) once QEMU has ended and
every byte it wrote has been handed out.
"""
import json
import os
import selectors
import socket
import subprocess
import time

CONNECT_SECONDS = 20


class MachineError(Exception):
    pass


class SocketMachine:
    def __init__(self, folder, consoles):
        self.folder = folder
        self.consoles = list(consoles)              # chardev ids, in command-line order
        self.paths = {name: os.path.join(folder, f"{name}.sock") for name in self.consoles + ["qmp"]}
        self.process = None
        self.sockets = {}
        self.pending = {}
        self.queue = []
        self.selector = selectors.DefaultSelector()
        self.exit_status = None

    def chardev(self, name):
        return ["-chardev", f"socket,id={name},path={self.paths[name]},server=on,wait=on"]

    def qmp_arguments(self):
        return ["-chardev", f"socket,id=qmp,path={self.paths['qmp']},server=on,wait=on", "-mon", "chardev=qmp,mode=control"]

    def start(self, command):
        """command: QEMU's command line; it must hold chardev(name) for each
        console, in order, and then qmp_arguments()."""
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE)
        for name in self.consoles + ["qmp"]:
            self.sockets[name] = self._connect(self.paths[name])
            self.pending[name] = b""
            self.sockets[name].setblocking(False)
            self.selector.register(self.sockets[name], selectors.EVENT_READ, name)
        greeting = self._next_qmp(CONNECT_SECONDS)
        if "QMP" not in greeting:
            raise MachineError(f"not a QMP greeting: {greeting}")
        self.send("qmp_capabilities")
        answer = self._next_qmp(CONNECT_SECONDS)
        if "return" not in answer:
            raise MachineError(f"qmp_capabilities refused: {answer}")

    def _connect(self, path):
        deadline = time.monotonic() + CONNECT_SECONDS
        while True:
            client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                client.connect(path)
                return client
            except (FileNotFoundError, ConnectionRefusedError):
                client.close()
                if self.process.poll() is not None:
                    raise MachineError(f"QEMU ended (status {self.process.returncode}) before it opened {path}: "
                                       + self.stderr())
                if time.monotonic() > deadline:
                    raise MachineError(f"no socket at {path} within {CONNECT_SECONDS} s")
                time.sleep(0.01)

    def _next_qmp(self, timeout):
        deadline = time.monotonic() + timeout
        while True:
            for index, item in enumerate(self.queue):
                if item[0] == "qmp":
                    return self.queue.pop(index)[1]
            left = deadline - time.monotonic()
            if left <= 0 or not self._read(left):
                raise MachineError("QMP did not answer")

    def send(self, command, **arguments):
        message = {"execute": command}
        if arguments:
            message["arguments"] = arguments
        self.sockets["qmp"].setblocking(True)
        self.sockets["qmp"].sendall(json.dumps(message).encode() + b"\n")
        self.sockets["qmp"].setblocking(False)

    def _read(self, timeout):
        """Reads what has arrived within timeout into the queue; FALSE when nothing came."""
        if not self.selector.get_map():
            return False
        ready = self.selector.select(timeout)
        stamp = time.monotonic()
        for key, _ in ready:
            name = key.data
            try:
                chunk = key.fileobj.recv(65536)
            except BlockingIOError:
                continue
            if not chunk:
                self.selector.unregister(key.fileobj)
                continue
            self.pending[name] += chunk
            *lines, self.pending[name] = self.pending[name].split(b"\n")
            for line in lines:
                if name == "qmp":
                    self.queue.append(("qmp", json.loads(line), stamp))
                else:
                    self.queue.append(("line", name, line.decode("latin-1").rstrip("\r"), stamp))
        return bool(ready)

    def next(self, timeout):
        """The next item within timeout, or None."""
        deadline = time.monotonic() + timeout
        while not self.queue:
            if self.exit_status is None and self.process.poll() is not None:
                # Drain what QEMU wrote before it ended.
                while self._read(0.05):
                    pass
                if not self.queue:
                    self.exit_status = self.process.returncode
            if self.exit_status is not None and not self.queue:
                return ("exit", self.exit_status, time.monotonic())
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self._read(min(left, 0.2))
        return self.queue.pop(0)

    def stderr(self):
        if self.process is None or self.process.poll() is None or self.process.stderr is None:
            return ""
        return self.process.stderr.read().decode(errors="replace").strip()

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        for client in self.sockets.values():
            client.close()
