#!/usr/bin/python3
"""Writes the initramfs of the Linux runs: a gzip-compressed cpio archive in
the "newc" format holding /init, /bin/busybox and the few directories and
device nodes the kernel and /init need."""
import argparse
import gzip
import os
import stat

TRAILER = "TRAILER!!!"


def newc_entry(name, mode, data=b"", rdev=(0, 0), ino=0):
    """One archive member: the 110-byte ASCII header, the name and the data,
    each padded to a multiple of 4 bytes."""
    name_bytes = name.encode() + b"\0"
    fields = [ino, mode, 0, 0, 1, 0, len(data), 0, 0, rdev[0], rdev[1], len(name_bytes), 0]
    header = b"070701" + b"".join(b"%08X" % value for value in fields)
    entry = header + name_bytes
    entry += b"\0" * (-len(entry) % 4)
    entry += data
    entry += b"\0" * (-len(entry) % 4)
    return entry


def archive(init_script, busybox):
    members = [
        ("dev", stat.S_IFDIR | 0o755, b"", (0, 0)),
        ("dev/console", stat.S_IFCHR | 0o600, b"", (5, 1)),
        ("dev/null", stat.S_IFCHR | 0o666, b"", (1, 3)),
        ("proc", stat.S_IFDIR | 0o755, b"", (0, 0)),
        ("sys", stat.S_IFDIR | 0o755, b"", (0, 0)),
        ("bin", stat.S_IFDIR | 0o755, b"", (0, 0)),
        ("bin/busybox", stat.S_IFREG | 0o755, busybox, (0, 0)),
        ("bin/sh", stat.S_IFLNK | 0o777, b"busybox", (0, 0)),
        ("init", stat.S_IFREG | 0o755, init_script, (0, 0)),
    ]
    body = b"".join(newc_entry(name, mode, data, rdev, ino)
                    for ino, (name, mode, data, rdev) in enumerate(members, start=1))
    return body + newc_entry(TRAILER, 0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--init", required=True)
    parser.add_argument("--busybox", required=True)
    parser.add_argument("--output", required=True)
    args = parser.parse_args()
    with open(args.init, "rb") as handle:
        init_script = handle.read()
    with open(args.busybox, "rb") as handle:
        busybox = handle.read()
    data = gzip.compress(archive(init_script, busybox), compresslevel=9, mtime=0)
    temporary = args.output + ".tmp"
    with open(temporary, "wb") as handle:
        handle.write(data)
    os.replace(temporary, args.output)


if __name__ == "__main__":
    main()
