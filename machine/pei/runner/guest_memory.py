"""Guest RAM shared with the host: QEMU's RAM backend is a file in /dev/shm
(`memory-backend-file,share=on`), mapped here, so the runner can read and
change guest memory while the machine sleeps. Below the PCI hole the file
offset is the guest physical address; the bytes survive the wake's reset."""
import mmap
import os
import struct


def backend_arguments(path, size_mib, machine):
    """QEMU arguments that put the machine's RAM into the file at path."""
    return ["-object", f"memory-backend-file,id=ram0,size={size_mib}M,mem-path={path},share=on",
            "-machine", f"{machine},memory-backend=ram0", "-m", f"{size_mib}M"]


class GuestMemory:
    def __init__(self, path):
        self.handle = open(path, "r+b")
        self.size = os.fstat(self.handle.fileno()).st_size
        self.map = mmap.mmap(self.handle.fileno(), self.size, mmap.MAP_SHARED, mmap.PROT_READ | mmap.PROT_WRITE)

    def _range(self, address, length):
        if address < 0 or length < 0 or address + length > self.size:
            raise ValueError(f"guest range 0x{address:X}+0x{length:X} outside the {self.size >> 20} MiB of RAM")
        return slice(address, address + length)

    def read(self, address, length):
        return bytes(self.map[self._range(address, length)])

    def write(self, address, data):
        self.map[self._range(address, len(data))] = data

    def u32(self, address):
        return struct.unpack("<I", self.read(address, 4))[0]

    def u64(self, address):
        return struct.unpack("<Q", self.read(address, 8))[0]

    def close(self):
        self.map.close()
        self.handle.close()
