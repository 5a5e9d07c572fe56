#!/usr/bin/env python3
"""The volume writer and reader: what is written reads back as the module
table says, every flipped byte is refused, and dependency expressions decode
or are refused as the opcode rules say."""
import pathlib
import signal
import struct
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
import modules  # noqa: E402
import pifv  # noqa: E402

RSC = modules.GUID_BY_NAME["EFI_PEI_RSC_HANDLER_PPI"]


def fake_image(seed, size):
    # Not a PE image: the volume layer carries any bytes.
    return bytes((seed * 31 + i * 7) & 0xFF for i in range(size))


def module_file(module, image):
    pei = module.file_type == pifv.FV_FILETYPE_PEIM
    body = pifv.module_sections(image, module.name, module.version, module.build, module.depex, pei)
    return pifv.ffs_file(module.guid, module.file_type, body)


class VolumeLayout(unittest.TestCase):
    def setUp(self):
        # Odd image sizes, so files and sections need their padding.
        self.images = {m.name: fake_image(i, 201 + 2 * i) for i, m in enumerate(modules.MODULES)}
        self.files = [module_file(modules.BY_NAME[n], self.images[n])
                      for n in ("Switchboard", "Logbook", "Wakeup")]
        self.volume = pifv.volume(self.files, block_size=0x200)

    def test_reads_back_as_the_module_table_says(self):
        read = pifv.read_volume(self.volume)
        self.assertEqual([f.name for f in read], ["Switchboard", "Logbook", "Wakeup"])
        for file in read:
            module = modules.BY_NAME[file.name]
            self.assertEqual(file.guid, module.guid)
            self.assertEqual(file.type, pifv.FV_FILETYPE_PEIM)
            self.assertEqual(file.offset % 8, 0)
            self.assertEqual([s.type for s in file.sections],
                             [pifv.SECTION_PEI_DEPEX, pifv.SECTION_PE32, pifv.SECTION_USER_INTERFACE,
                              pifv.SECTION_VERSION])
            self.assertTrue(all(s.offset % 4 == 0 for s in file.sections))
            self.assertEqual(file.find(pifv.SECTION_PE32).body, self.images[file.name])
            # UCS-2 strings with their NUL, as the sections define them.
            self.assertEqual(file.find(pifv.SECTION_USER_INTERFACE).body,
                             file.name.encode("utf-16-le") + b"\0\0")
            self.assertEqual(file.find(pifv.SECTION_VERSION).body, b"\x01\x00" + "1.0".encode("utf-16-le") + b"\0\0")
            self.assertEqual(file.depex.body, module.depex.code)
        self.assertEqual(len(self.volume) % 0x200, 0)
        end = read[-1].offset + read[-1].size
        self.assertTrue(self.volume[end:] and set(self.volume[end:]) == {0xFF})

    def test_driver_file_carries_a_dxe_depex(self):
        module = modules.BY_NAME["DisplayPrefs"]
        (file,) = pifv.read_volume(pifv.volume([module_file(module, self.images[module.name])]))
        self.assertEqual(file.type, pifv.FV_FILETYPE_DRIVER)
        self.assertEqual(file.sections[0].type, pifv.SECTION_DXE_DEPEX)

    def aligned_volume(self):
        """The files with their images 32-byte aligned and their data 128-byte
        aligned: pad sections inside, pad files between."""
        files = []
        for n in ("Switchboard", "Logbook", "Wakeup"):
            m = modules.BY_NAME[n]
            body = pifv.module_sections(self.images[n], m.name, m.version, m.build, m.depex, True, 32)
            files.append(pifv.ffs_file(m.guid, m.file_type, body,
                                       pifv.FFS_ATTRIB_CHECKSUM | pifv.data_alignment_attribute(32)))
        return pifv.volume(files, block_size=0x200)

    def test_aligned_files_read_back_with_their_images_aligned(self):
        data = self.aligned_volume()
        read = pifv.read_volume(data)
        self.assertEqual([f.name for f in read], ["Switchboard", "Logbook", "Wakeup"])
        self.assertEqual(pifv.FV_ATTRIBUTES | 7 << 16, struct.unpack_from("<I", data, 0x2C)[0])
        for file in read:
            pe32 = file.find(pifv.SECTION_PE32)
            self.assertEqual((file.offset + pifv.FFS_HEADER_SIZE) % 128, 0)
            self.assertEqual((file.offset + pe32.offset + pifv.SECTION_HEADER_SIZE) % 32, 0)
            self.assertEqual(pe32.body, self.images[file.name])
            self.assertEqual([s.type for s in file.sections][:3],
                             [pifv.SECTION_PEI_DEPEX, pifv.SECTION_RAW, pifv.SECTION_PE32])

    def test_an_attribute_the_layout_does_not_keep_is_refused(self):
        data = self.aligned_volume()
        first = pifv.read_volume(data)[0].offset
        cases = {
            "volume aligned less than its files": (0x2C, struct.pack("<I", pifv.FV_ATTRIBUTES | 6 << 16)),
            "file data aligned to 512": (first + 19, bytes([pifv.FFS_ATTRIB_CHECKSUM | 3 << 3])),
            "file data aligned above 64 KiB": (first + 19, bytes([pifv.FFS_ATTRIB_CHECKSUM | 2 << 3 | 0x02])),
        }
        for what, (at, patch) in cases.items():
            bad = bytearray(data)
            bad[at:at + len(patch)] = patch
            if at == 0x2C:
                struct.pack_into("<H", bad, 0x32, 0)
                struct.pack_into("<H", bad, 0x32, (-pifv.sum16(bytes(bad[:0x48]))) & 0xFFFF)
            else:
                bad[first + 16] = 0
                check = bytearray(bad[first:first + 24])
                check[17] = check[23] = 0
                bad[first + 16] = (-pifv.sum8(check)) & 0xFF
            with self.subTest(what), self.assertRaisesRegex(pifv.FormatError, "align"):
                pifv.read_volume(bytes(bad))

    def test_every_flipped_byte_is_refused(self):
        # Header, files, pad files, padding and free space: each byte is
        # covered by a checksum, a layout rule or the erased-byte rule.
        missed = []
        for volume, offset in [(v, o) for v in (self.volume, self.aligned_volume()) for o in range(len(v))]:
            for bit in (0x01, 0x80):
                bad = bytearray(volume)
                bad[offset] ^= bit
                try:
                    pifv.read_volume(bytes(bad))
                    missed.append((len(volume), offset, bit))
                except pifv.FormatError:
                    pass
        self.assertEqual(missed, [])

    def test_same_input_same_bytes(self):
        again = [module_file(modules.BY_NAME[n], self.images[n]) for n in ("Switchboard", "Logbook", "Wakeup")]
        self.assertEqual(pifv.volume(again, block_size=0x200), self.volume)

    def test_a_volume_that_fills_its_last_block_exactly(self):
        # No free space at all: the reader stops at the end, not past it.
        body = pifv.module_sections(b"", "X", "1", 1, pifv.Depex.true(), True)
        header = pifv.FV_HEADER_SIZE + 16
        for pad in range(0, 16):
            data = pifv.ffs_file(RSC, pifv.FV_FILETYPE_PEIM, body + bytes(pad))
            size = header + len(data)
            if size % 8 == 0:
                volume = pifv.volume([data], block_size=size)
                self.assertEqual(len(volume), size)
                self.assertEqual(len(pifv.read_volume(volume)), 1)
                return
        self.fail("no padding gave an exact fit")

    def test_a_section_smaller_than_its_header_is_refused(self):
        # Sizes 0 to 3 would never move the walk on: refused, within a second.
        def hung(signum, frame):
            raise AssertionError("the section walk does not end")
        previous = signal.signal(signal.SIGALRM, hung)
        try:
            for size in range(pifv.SECTION_HEADER_SIZE):
                body = size.to_bytes(3, "little") + bytes([pifv.SECTION_PE32]) + bytes(8)
                volume = pifv.volume([pifv.ffs_file(RSC, pifv.FV_FILETYPE_PEIM, body)])
                with self.subTest(size=size), self.assertRaisesRegex(pifv.FormatError, "section at 0x0"):
                    signal.alarm(1)
                    pifv.read_volume(volume)
                signal.alarm(0)
        finally:
            signal.alarm(0)
            signal.signal(signal.SIGALRM, previous)

    def test_file_checksums_follow_the_attribute(self):
        data = b"\x01\x02\x03"
        with_sum = pifv.ffs_file(RSC, pifv.FV_FILETYPE_PEIM, data)
        without = pifv.ffs_file(RSC, pifv.FV_FILETYPE_PEIM, data, attributes=0)
        self.assertEqual((pifv.sum8(data) + with_sum[17]) & 0xFF, 0)
        self.assertEqual(without[17], pifv.FFS_FIXED_CHECKSUM)
        for header in (with_sum[:24], without[:24]):
            counted = bytearray(header)
            counted[17] = counted[23] = 0
            self.assertEqual(pifv.sum8(counted), 0)
            self.assertEqual(header[23], 0xF8)      # constructed, header valid, data valid; polarity 1


class DependencyExpressions(unittest.TestCase):
    def push(self, guid=RSC):
        return bytes([pifv.DEP_PUSH]) + pifv.guid_bytes(guid)

    def test_module_expressions_decode(self):
        names = modules.GUID_NAMES
        self.assertEqual(pifv.decode_depex(modules.BY_NAME["Logbook"].depex.code, names),
                         "PUSH EFI_PEI_RSC_HANDLER_PPI, END")
        self.assertEqual(pifv.decode_depex(modules.BY_NAME["Switchboard"].depex.code, names), "TRUE, END")
        driver = pifv.decode_depex(modules.BY_NAME["DisplayPrefs"].depex.code, names, pei=False)
        self.assertEqual(driver.count("PUSH"), 6)
        self.assertEqual(driver.count("AND"), 5)

    def test_expression_table(self):
        # (what, code, PEI verdict, DXE verdict): the decoded text, or None for refused.
        P, END = self.push(), bytes([pifv.DEP_END])
        B, A, S = (bytes([op]) + pifv.guid_bytes(RSC) for op in (pifv.DEP_BEFORE, pifv.DEP_AFTER, pifv.DEP_PUSH))
        SOR, NOT, AND, OR = (bytes([op]) for op in (pifv.DEP_SOR, pifv.DEP_NOT, pifv.DEP_AND, pifv.DEP_OR))
        TRUE, FALSE = bytes([pifv.DEP_TRUE]), bytes([pifv.DEP_FALSE])
        both = lambda text: (text, text)  # noqa: E731
        cases = [
            ("TRUE NOT", TRUE + NOT + END, *both("TRUE, NOT, END")),
            ("PUSH FALSE OR", P + FALSE + OR + END, *both(f"PUSH {RSC}, FALSE, OR, END")),
            ("PUSH PUSH AND NOT", P + S + AND + NOT + END, *both(f"PUSH {RSC}, PUSH {RSC}, AND, NOT, END")),
            ("FALSE", FALSE + END, *both("FALSE, END")),
            ("empty all_of", pifv.Depex.all_of([]).code, *both("TRUE, END")),
            ("all_of two", pifv.Depex.all_of([RSC, RSC]).code, *both(f"PUSH {RSC}, PUSH {RSC}, AND, END")),
            ("BEFORE guid", B + END, None, f"BEFORE {RSC}, END"),
            ("AFTER guid", A + END, None, f"AFTER {RSC}, END"),
            ("SOR first", SOR + P + END, None, f"SOR, PUSH {RSC}, END"),
            ("SOR TRUE NOT", SOR + TRUE + NOT + END, None, "SOR, TRUE, NOT, END"),
            ("SOR in PEI", SOR + TRUE + END, None, "SOR, TRUE, END"),
            ("BEFORE in PEI", B + END, None, f"BEFORE {RSC}, END"),
            ("empty", b"", None, None),
            ("no END", TRUE, None, None),
            ("PUSH cut short", P[:10], None, None),
            ("PUSH one byte short", P[:16], None, None),
            ("BEFORE one byte short", B[:16], None, None),
            ("AND with one operand", P + AND + END, None, None),
            ("OR of nothing", OR + END, None, None),
            ("NOT of nothing", NOT + END, None, None),
            ("NOT on an empty stack, a value later", NOT + TRUE + END, None, None),
            ("two values left", TRUE + TRUE + END, None, None),
            ("nothing left", END, None, None),
            ("bytes after END", TRUE + END + END, None, None),
            ("unknown opcode", bytes([0x0A]) + END, None, None),
            ("SOR alone", SOR + END, None, None),
            ("SOR after an opcode", TRUE + SOR + END, None, None),
            ("SOR twice", SOR + SOR + TRUE + END, None, None),
            ("BEFORE after an opcode", TRUE + B + END, None, None),
            ("BEFORE then more", B + TRUE + AND + END, None, None),
            ("AFTER then more", A + TRUE + END, None, None),
            ("BEFORE without END", B, None, None),
            ("AFTER cut short", A[:9] + END, None, None),
            ("SOR then BEFORE", SOR + B + END, None, None),
            ("PUSH then AFTER", P + A + END, None, None),
        ]
        for what, code, pei, dxe in cases:
            for is_pei, expected in ((True, pei), (False, dxe)):
                with self.subTest(what, pei=is_pei):
                    if expected is None:
                        with self.assertRaises(pifv.FormatError):
                            pifv.decode_depex(code, pei=is_pei)
                    else:
                        self.assertEqual(pifv.decode_depex(code, pei=is_pei), expected)


if __name__ == "__main__":
    unittest.main()
