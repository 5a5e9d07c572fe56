#!/usr/bin/env python3
"""Checks every built firmware image: IA32 PE32, EFI boot service driver,
entry point set, base relocations present, no import table, and (with
--rebuild DIR) that a second, independent build gives identical bytes, for
the images and for the FFS files and firmware volumes made from them."""
import argparse
import pathlib
import subprocess
import sys

import pefile

IMAGE_FILE_MACHINE_I386 = 0x14C
PE32_MAGIC = 0x10B
EFI_BOOT_SERVICE_DRIVER = 11


def check(path: pathlib.Path) -> list[str]:
    problems = []
    pe = pefile.PE(str(path))
    oh = pe.OPTIONAL_HEADER
    if pe.FILE_HEADER.Machine != IMAGE_FILE_MACHINE_I386:
        problems.append(f"machine {pe.FILE_HEADER.Machine:#x}")
    if oh.Magic != PE32_MAGIC:
        problems.append(f"optional header magic {oh.Magic:#x}")
    if oh.Subsystem != EFI_BOOT_SERVICE_DRIVER:
        problems.append(f"subsystem {oh.Subsystem}")
    if oh.AddressOfEntryPoint == 0:
        problems.append("no entry point")
    reloc = oh.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
    if reloc.Size == 0 or not any(s.Name.startswith(b".reloc") for s in pe.sections):
        problems.append("no base relocation directory")
    imports = oh.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]]
    if imports.Size != 0 or hasattr(pe, "DIRECTORY_ENTRY_IMPORT"):
        problems.append("has an import table")
    if oh.DllCharacteristics & 0x0040 == 0:  # DYNAMIC_BASE: the loader may relocate it
        problems.append("not marked relocatable")
    return problems


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("directory")
    ap.add_argument("--rebuild", help="build the firmware again here and compare bytes")
    ap.add_argument("--source", default=".")
    ap.add_argument("--test-images", help="the test-only images of this build (default: beside it, as the presets put them)")
    ap.add_argument("--cmake-arg", action="append", default=[],
                    help="a setting for the second build, as the first was configured (-DFIRMWARE_RELEASE=ON)")
    args = ap.parse_args()
    images = sorted(pathlib.Path(args.directory).glob("*.efi"))
    if not images:
        print("no images built")
        return 1
    failed = 0
    for image in images:
        problems = check(image)
        print(f"{image.name}: {'ok' if not problems else '; '.join(problems)}")
        failed += bool(problems)
    if args.rebuild:
        other = pathlib.Path(args.rebuild)
        # Its test-only images stay in its own folder, not in the shared one.
        subprocess.run(["cmake", "-S", args.source, "-B", str(other), "-DCMAKE_BUILD_TYPE=Release",
                        f"-DCMAKE_TOOLCHAIN_FILE={pathlib.Path(args.source).resolve()}/cmake/firmware-toolchain.cmake",
                        f"-DTEST_IMAGE_DIR={other.resolve()}/test-images"] + args.cmake_arg,
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", str(other), "-j", "4"], check=True,
                       stdout=subprocess.DEVNULL)
        root = pathlib.Path(args.directory)
        # The presets' pairs: build/firmware and build/test-images, firmware-release and test-images-release.
        test_images = pathlib.Path(args.test_images) if args.test_images else \
            root.parent / root.name.replace("firmware", "test-images", 1)
        packaged = sorted(root.glob("*.ffs")) + sorted(root.glob("*.fv"))
        test_volumes = sorted(test_images.glob("testbed-volumes/*.fv"))
        if not packaged or not test_volumes:
            print("no FFS files or volumes built" if not packaged else f"no test volumes in {test_images}")
            failed += 1
        for built in images + packaged + test_volumes:
            if built in test_volumes:
                name = str(built.relative_to(test_images))
                again = other / "test-images" / name
            else:
                name = str(built.relative_to(root))
                again = other / name
            same = again.exists() and again.read_bytes() == built.read_bytes()
            print(f"{name}: second build {'identical' if same else 'DIFFERS'}")
            failed += not same
    print(f"{len(images) - failed if failed <= len(images) else 0} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
