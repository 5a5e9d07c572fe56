#!/usr/bin/env python3
"""Opens our firmware volumes with an independent reader, Debian's UEFIExtract,
and compares what it finds with the module table.

  check-uefiextract.py FIRMWARE_DIR
      Pei.fv and Dxe.fv: no complaint but the missing volume top file; every
      file with its GUID, type, sections in order, name, version, dependency
      expression and the PE32 bytes of its image (a PEIM's: the image mapped
      and relocated to where it lies with the volume at --fv-base, aligned to
      its section alignment, the file's data aligned to 128).
  check-uefiextract.py FIRMWARE_DIR --corrupt MODULE --copy DIR
      flips one byte inside MODULE's PE32 section in a copy of Pei.fv written
      to DIR/Pei.fv, and requires UEFIExtract to report the invalid data
      checksum of that file and of no other; with --boot KERNEL --expect FILE
      it then boots the PEI test bed on the copy (scenario no-router) and
      compares the transcript with FILE."""
import argparse
import pathlib
import shutil
import subprocess
import sys
import tempfile

import pefile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
import modules  # noqa: E402
import pifv  # noqa: E402

EXPECTED_NOTICE = "parse: not a single Volume Top File is found, the image may be corrupted"
FILE_SUBTYPES = {pifv.FV_FILETYPE_PEIM: "PEI module", pifv.FV_FILETYPE_DRIVER: "DXE driver"}


def uefiextract(volume, folder):
    """(messages, files): UEFIExtract's lines and, per file in volume order, its info."""
    copy = pathlib.Path(folder) / volume.name
    shutil.copyfile(volume, copy)
    run = subprocess.run(["UEFIExtract", str(copy)], capture_output=True, text=True, timeout=60)
    messages = [line for line in (run.stdout + run.stderr).splitlines() if line.strip()]
    dump = pathlib.Path(str(copy) + ".dump")
    volumes = [d for d in ordered(dump) if info(d).get("Type") == "Volume"]
    files = []
    for volume_dir in volumes:
        for file_dir in ordered(volume_dir):
            details = info(file_dir)
            if details.get("Type") != "File":
                continue
            details["sections"] = [dict(info(s), dir=s) for s in ordered(file_dir)]
            files.append(details)
    return messages, files


def ordered(folder):
    """Subfolders in UEFIExtract's order: their names start with the index."""
    subs = [d for d in folder.iterdir() if d.is_dir()] if folder.is_dir() else []
    return sorted(subs, key=lambda d: int(d.name.split(" ", 1)[0]))


def info(folder):
    """info.txt as a dict; the lines after "Parsed expression:" under "expression"."""
    path = folder / "info.txt"
    result = {}
    if not path.exists():
        return result
    lines = path.read_text(errors="replace").splitlines()
    for index, line in enumerate(lines):
        if line == "Parsed expression:":
            result["expression"] = [l.strip() for l in lines[index + 1:] if l.strip()]
            break
        key, sep, value = line.partition(": ")
        if sep and key not in result:
            result[key] = value
    return result


def expected_sections(module):
    """PEIMs: a RAW section pads their image up to its section alignment."""
    pei = module.file_type == pifv.FV_FILETYPE_PEIM
    if pei:
        return ["PEI dependency", "Raw", "PE32 image", "UI", "Version"]
    return ["DXE dependency", "PE32 image", "UI", "Version"]


def number(text):
    """UEFIExtract's "1804h (6148)" or "9Ch" as an integer."""
    return int(text.split()[0].rstrip("h"), 16)


def in_place_problems(image, pe32, fv_base):
    """A PEIM's PE32 body must be the image as pefile maps it into memory,
    relocated to where UEFIExtract says the body lies once the volume is
    mapped at fv_base, and aligned to the image's section alignment."""
    body = (pe32["dir"] / "body.bin").read_bytes()
    at = fv_base + number(pe32["Base"]) + number(pe32["Header size"])
    original = pefile.PE(data=image)
    alignment = original.OPTIONAL_HEADER.SectionAlignment
    problems = []
    if at % alignment:
        problems.append(f"body at {at:#x} is not aligned to its section alignment {alignment}")
    if number(pe32.get("Image base", "0h")) != at:
        problems.append(f"ImageBase {pe32.get('Image base')} is not the body's address {at:#x}")
    if len(body) != original.OPTIONAL_HEADER.SizeOfImage:
        problems.append(f"body of {len(body)} bytes, not SizeOfImage {original.OPTIONAL_HEADER.SizeOfImage}")
    mapped = original.get_memory_mapped_image(ImageBase=at)
    for section in original.sections:
        start, size = section.VirtualAddress, section.Misc_VirtualSize
        want = mapped[start:start + size].ljust(size, b"\0")
        if body[start:start + size] != want:
            problems.append(f"section {section.Name.rstrip(bytes(1)).decode()} differs from the image relocated there")
    return problems


def compare(volume, firmware, files, fv_base):
    problems = []
    files = [f for f in files if f.get("Subtype") != "Pad"]
    names = [f.get("Text") for f in files]
    if names != volume.modules:
        return [f"{volume.file_name}: files {names}, expected {volume.modules}"]
    for found in files:
        module = modules.BY_NAME[found["Text"]]
        where = f"{volume.file_name} {module.name}"
        pei = module.file_type == pifv.FV_FILETYPE_PEIM
        sections = found["sections"]
        want = {
            "file GUID": (found.get("File GUID"), module.guid),
            "type": (found.get("Subtype"), FILE_SUBTYPES[module.file_type]),
            "header checksum": (found.get("Header checksum", "").split(", ")[-1], "valid"),
            "data checksum": (found.get("Data checksum", "").split(", ")[-1], "valid"),
            "sections": ([s.get("Subtype") for s in sections], expected_sections(module)),
        }
        if len(sections) == len(expected_sections(module)):
            depex, pe32, ui, version = sections[0], sections[-3], sections[-2], sections[-1]
            image = (firmware / module.image).read_bytes()
            want.update({
                "dependency expression": (depex.get("expression"),
                                          pifv.decode_depex(module.depex.code, pei=pei).split(", ")),
                "user interface text": (ui.get("Text"), module.name),
                "version": ((version.get("Build number"), version.get("Version string")),
                            (str(module.build), module.version)),
            })
            if pei:
                want["PE32 runs in place"] = (in_place_problems(image, pe32, fv_base), [])
                want["data alignment"] = (number(found.get("Attributes", "0h")) & 0x38, 0x10)
            else:
                want["PE32 bytes equal the image"] = ((pe32["dir"] / "body.bin").read_bytes() == image, True)
        for what, (got, expected) in want.items():
            if got != expected:
                problems.append(f"{where}: {what} {got!r}, expected {expected!r}")
    return problems


def check_volumes(firmware, fv_base):
    problems = []
    with tempfile.TemporaryDirectory(prefix="uefiextract-") as folder:
        for volume in modules.VOLUMES:
            messages, files = uefiextract(firmware / volume.file_name, folder)
            for message in messages:
                if message != EXPECTED_NOTICE:
                    problems.append(f"{volume.file_name}: UEFIExtract: {message}")
            problems += compare(volume, firmware, files, fv_base)
            print(f"{volume.file_name}: UEFIExtract found {[f.get('Text') for f in files if f.get('Subtype') != 'Pad']}")
    return problems


def corrupt(firmware, module_name, copy_dir):
    volume = modules.VOLUMES[0]
    data = bytearray((firmware / volume.file_name).read_bytes())
    target = next(f for f in pifv.read_volume(bytes(data)) if f.name == module_name)
    pe32 = target.find(pifv.SECTION_PE32)
    # A byte in the middle of the image's code, well away from every header.
    offset = target.offset + pe32.offset + pifv.SECTION_HEADER_SIZE + len(pe32.body) // 2
    data[offset] ^= 0x20
    copy_dir.mkdir(parents=True, exist_ok=True)
    bad = copy_dir / volume.file_name
    bad.write_bytes(bytes(data))
    print(f"{bad}: byte {offset:#x} (inside {module_name}'s PE32 section) flipped")
    problems = []
    with tempfile.TemporaryDirectory(prefix="uefiextract-") as folder:
        messages, files = uefiextract(bad, folder)
    print("\n".join(f"UEFIExtract: {m}" for m in messages))
    complaints = [m for m in messages if "invalid data checksum" in m]
    if len(complaints) != 1:
        problems.append(f"UEFIExtract reported {len(complaints)} invalid data checksums, expected 1")
    flagged = [f.get("Text") for f in files if "invalid" in f.get("Data checksum", "")]
    if flagged != [module_name]:
        problems.append(f"files with an invalid data checksum: {flagged}, expected [{module_name!r}]")
    return problems


def boot(kernel, images, volume, expect):
    runner = pathlib.Path(__file__).resolve().parents[2] / "machine/pei/runner/run-scenario.py"
    command = [sys.executable, str(runner), "--machine", "pc", "--scenario", "no-router", "--kernel",
               str(kernel), "--images", str(images), "--volume", str(volume), "--expect", str(expect), "--exit-status", "33",
               "--timeout", "40"]
    if subprocess.run(command, timeout=120).returncode != 0:
        return ["the PEI test bed did not boot the damaged volume as expected"]
    return []


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("firmware", type=pathlib.Path)
    parser.add_argument("--corrupt", metavar="MODULE")
    parser.add_argument("--copy", type=pathlib.Path, help="folder for the corrupted Pei.fv")
    parser.add_argument("--boot", type=pathlib.Path, metavar="KERNEL", help="PeiTestBed.elf")
    parser.add_argument("--expect", type=pathlib.Path, help="expected test bed transcript")
    parser.add_argument("--fv-base", type=lambda text: int(text, 0), default=0x00C00000,
                        help="the address Pei.fv's PEIMs are built to run at")
    args = parser.parse_args()
    if shutil.which("UEFIExtract") is None:
        print("UEFIExtract not installed (tools/install-deps.sh installs uefitool-cli)")
        return 1
    if args.corrupt:
        copy = args.copy or pathlib.Path(tempfile.mkdtemp())
        problems = corrupt(args.firmware, args.corrupt, copy)
        if args.boot:
            problems += boot(args.boot, args.firmware, copy / modules.VOLUMES[0].file_name, args.expect)
    else:
        problems = check_volumes(args.firmware, args.fv_base)
    print("\n".join(problems) if problems else "ok")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
