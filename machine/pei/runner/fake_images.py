"""The folder of images the runners' host tests hand to a runner: empty test
bed and volume files, and the three PEIMs as bare PE32 headers."""
import os
import struct


def small_pe32(size_of_image):
    """A PE32 header with no sections and no fix-ups: what the runner reads of an image."""
    data = bytearray(0x40 + 24 + 0xE0)
    data[0:2] = b"MZ"
    struct.pack_into("<I", data, 0x3C, 0x40)
    data[0x40:0x44] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", data, 0x44, 0x14C, 0, 0, 0, 0, 0xE0, 0x102)
    struct.pack_into("<I", data, 0x58 + 28, 0x400000)
    struct.pack_into("<I", data, 0x58 + 56, size_of_image)
    return bytes(data)


def fill_image_folder(folder, expect_name, expect_text):
    """Writes the images and the expected transcript into folder; returns the
    test bed's path and the transcript's."""
    for name in ("PeiTestBed.elf", "Pei.fv"):
        open(os.path.join(folder, name), "w").close()
    for name in ("Switchboard.efi", "Logbook.efi", "Wakeup.efi"):
        with open(os.path.join(folder, name), "wb") as handle:
            handle.write(small_pe32(0x4000))
    expect = os.path.join(folder, expect_name)
    with open(expect, "w") as handle:
        handle.write(expect_text)
    return os.path.join(folder, "PeiTestBed.elf"), expect
