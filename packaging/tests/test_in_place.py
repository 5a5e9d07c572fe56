#!/usr/bin/env python3
"""The step that makes PEIMs run in place: the file laid out as the image lies
in memory, every fix-up and ImageBase moved to the new address, and images it
cannot make so refused; then the build step's volumes, each PEIM at the
address it was rebased for."""
import importlib.util
import pathlib
import struct
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))
sys.path.insert(0, str(HERE))
import in_place  # noqa: E402
import modules  # noqa: E402
import pifv  # noqa: E402
import tiny_pe  # noqa: E402


def word(data, at):
    return struct.unpack_from("<I", data, at)[0]


class MemoryLayout(unittest.TestCase):
    def test_sections_lie_at_their_virtual_addresses(self):
        image = tiny_pe.image()
        headers = in_place.Headers(image)
        laid = in_place.memory_layout(image)
        self.assertEqual(len(laid), headers.size_of_image)
        again = in_place.Headers(laid)
        for (_, size, rva, raw_size, raw), (_, _, rva2, raw_size2, raw2) in zip(headers.sections, again.sections):
            with self.subTest(rva=hex(rva)):
                self.assertEqual(raw2, rva2)
                self.assertGreaterEqual(raw_size2, size)
                if raw_size:
                    self.assertEqual(laid[rva:rva + min(size, raw_size)], image[raw:raw + min(size, raw_size)])
        data_rva = headers.sections[1][2]
        self.assertEqual(laid[data_rva:data_rva + 2], b"\0\0")      # .data: no file bytes, zeros in memory
        self.assertEqual(laid[:0x40], image[:0x40])

    def test_unequal_alignments_are_refused(self):
        image = bytearray(tiny_pe.image())
        struct.pack_into("<I", image, 0x58 + 36, 0x200)             # FileAlignment
        with self.assertRaisesRegex(in_place.ImageError, "alignment"):
            in_place.memory_layout(bytes(image))

    def test_not_a_pe32_image_is_refused(self):
        for what, data in [("no MZ", b"\0" * 0x100), ("no PE", b"MZ" + b"\0" * 0x3A + b"\x40\0\0\0" + b"\0" * 0x100)]:
            with self.subTest(what), self.assertRaises(in_place.ImageError):
                in_place.memory_layout(data)


class Rebase(unittest.TestCase):
    def setUp(self):
        self.laid = in_place.memory_layout(tiny_pe.image())

    def test_every_fix_up_and_the_image_base_move(self):
        for base in (0xC00100, 0x400000, 0x1000, 0xFFFF0000):
            with self.subTest(base=hex(base)):
                moved = in_place.rebase(self.laid, base)
                self.assertEqual(in_place.image_base(moved), base)
                self.assertEqual(word(moved, tiny_pe.POINTER_AT), base + tiny_pe.POINTER_TO)
                # Nothing else changes: the ImageBase field and the fixed-up word aside.
                changed = [i for i in range(len(moved)) if moved[i] != self.laid[i]]
                field = 0x58 + 28
                allowed = set(range(field, field + 4)) | set(range(tiny_pe.POINTER_AT, tiny_pe.POINTER_AT + 4))
                self.assertTrue(set(changed) <= allowed, [hex(i) for i in changed if i not in allowed])

    def test_an_address_the_image_does_not_fit_at_is_refused(self):
        top = (1 << 32) - len(self.laid)
        self.assertEqual(in_place.image_base(in_place.rebase(self.laid, top)), top)
        for base in (top + 1, 1 << 32, -0x1000):
            with self.subTest(base=hex(base)), self.assertRaisesRegex(in_place.ImageError, "4 GiB"):
                in_place.rebase(self.laid, base)

    def test_rebasing_twice_is_rebasing_once(self):
        self.assertEqual(in_place.rebase(in_place.rebase(self.laid, 0xD00000), 0xC00040),
                         in_place.rebase(self.laid, 0xC00040))

    def test_a_file_layout_or_a_bad_relocation_is_refused(self):
        cases = [("file layout", tiny_pe.image(), "memory layout"),
                 ("DIR64 fix-up", in_place.memory_layout(tiny_pe.image(reloc_type=10)), "HIGHLOW"),
                 ("block shorter than its header", in_place.memory_layout(tiny_pe.image(block_size=4)), "block"),
                 ("block longer than the directory", in_place.memory_layout(tiny_pe.image(block_size=16)), "block")]
        for what, image, why in cases:
            with self.subTest(what), self.assertRaisesRegex(in_place.ImageError, why):
                in_place.rebase(image, 0xC00000)


def load_build_step():
    source = importlib.util.spec_from_file_location("build_volumes", HERE.parent / "build-volumes.py")
    build = importlib.util.module_from_spec(source)
    source.loader.exec_module(build)
    return build


class BuildStep(unittest.TestCase):
    def build(self, folder, base):
        root = pathlib.Path(folder)
        for i, m in enumerate(modules.MODULES):
            (root / m.image).write_bytes(tiny_pe.image(seed=i, text_size=0x65 + 0x31 * i))
        sys.argv = ["build-volumes.py", folder, folder, "--fv-base", hex(base), "--test-volumes", str(root / "t")]
        self.assertEqual(load_build_step().main(), 0)
        return root

    def test_each_peim_lies_where_it_was_rebased_for(self):
        with tempfile.TemporaryDirectory() as folder:
            root = self.build(folder, 0xC00000)
            for volume in modules.VOLUMES + modules.TEST_VOLUMES:
                where = root / "t" if volume in modules.TEST_VOLUMES else root
                names = [f.name for f in pifv.read_volume((where / volume.file_name).read_bytes())]
                self.assertEqual(names, volume.modules)
            for path, base in [(root / "Pei.fv", 0xC00000), (root / "t/PeiReversed.fv", 0xC00000),
                               (root / "t/PeiNoSwitchboard.fv", 0xC00000), (root / "t/PeiOtherBase.fv", 0xD00000)]:
                data = path.read_bytes()
                attributes = word(data, 0x2C)
                self.assertEqual(1 << (attributes >> 16 & 0x1F), 128, path.name)
                for file in pifv.read_volume(data):
                    with self.subTest(volume=path.name, file=file.name):
                        pe32 = file.find(pifv.SECTION_PE32)
                        at = file.offset + pe32.offset + pifv.SECTION_HEADER_SIZE
                        self.assertEqual(at % tiny_pe.ALIGNMENT, 0)
                        self.assertEqual((file.offset + pifv.FFS_HEADER_SIZE) % 128, 0)
                        self.assertEqual(pifv.data_alignment(file.attributes), 128)
                        self.assertEqual(in_place.image_base(pe32.body), base + at)
                        self.assertEqual(word(pe32.body, tiny_pe.POINTER_AT), base + at + tiny_pe.POINTER_TO)
            (driver,) = pifv.read_volume((root / "Dxe.fv").read_bytes())
            self.assertEqual(driver.find(pifv.SECTION_PE32).body, (root / "DisplayPrefs.efi").read_bytes())
            for m in modules.MODULES:
                volume = "Pei.fv" if m.file_type == pifv.FV_FILETYPE_PEIM else "Dxe.fv"
                self.assertIn((root / m.ffs).read_bytes(), (root / volume).read_bytes())

    def test_a_volume_mapped_near_4_gib_and_its_other_base_below(self):
        with tempfile.TemporaryDirectory() as folder:
            root = self.build(folder, 0xFFFC0000)
            (first,) = pifv.read_volume((root / "Pei.fv").read_bytes())[:1]
            pe32 = first.find(pifv.SECTION_PE32)
            at = first.offset + pe32.offset + pifv.SECTION_HEADER_SIZE
            self.assertEqual(in_place.image_base(pe32.body), 0xFFFC0000 + at)
            other = pifv.read_volume((root / "t/PeiOtherBase.fv").read_bytes())[0].find(pifv.SECTION_PE32)
            self.assertEqual(in_place.image_base(other.body), 0xFFFC0000 - 0x100000 + at)

    def test_same_images_same_bytes_and_the_base_moves_only_the_images(self):
        with tempfile.TemporaryDirectory() as one, tempfile.TemporaryDirectory() as two:
            first, second = self.build(one, 0xC00000), self.build(two, 0xC00000)
            self.assertEqual((first / "Pei.fv").read_bytes(), (second / "Pei.fv").read_bytes())
            self.assertEqual((first / "t/PeiOtherBase.fv").read_bytes(),
                             pifv.volume([self.rebuilt(first, n, 0xD00000) for n in modules.VOLUMES[0].modules]))

    def rebuilt(self, root, name, base):
        build = load_build_step()
        images = {m.name: (root / m.image).read_bytes() for m in modules.MODULES}
        files, _ = build.build_volume(modules.VOLUMES[0].modules, images, base)
        return files[modules.VOLUMES[0].modules.index(name)]


if __name__ == "__main__":
    unittest.main()
