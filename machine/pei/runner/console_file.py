"""A console QEMU writes to a file, followed as it grows.

QEMU's file chardev writes what the guest sends as it comes, so the last line
may be partial; only complete lines are taken, decoded as Latin-1 with the
CR of CR LF dropped. With a marker, the lines before the first line that is
exactly the marker are the BIOS's (`before`), those after it the test bed's
transcript (`lines`); `started` says whether the marker appeared.
"""


class ConsoleFile:
    def __init__(self, path, marker=None):
        self.path = path
        self.marker = marker
        self.started = marker is None
        self.offset = 0
        self.pending = b""
        self.lines = []      # after the marker (every line without one)
        self.before = []     # before the marker

    def poll(self):
        """The complete lines written since the last poll, the marker line included."""
        try:
            with open(self.path, "rb") as handle:
                handle.seek(self.offset)
                data = handle.read()
        except FileNotFoundError:
            return []
        self.offset += len(data)
        self.pending += data
        *complete, self.pending = self.pending.split(b"\n")
        return self._take([line.decode("latin-1").removesuffix("\r") for line in complete])

    def finish(self):
        """After QEMU ended: the lines still to read, the last one even without its line end."""
        lines = self.poll()
        if self.pending:
            tail, self.pending = self.pending.decode("latin-1").removesuffix("\r"), b""
            lines += self._take([tail])
        return lines

    def _take(self, lines):
        for line in lines:
            if self.started:
                self.lines.append(line)
            elif line == self.marker:
                self.started = True
            else:
                self.before.append(line)
        return lines
