"""Names for the GUIDs the project knows, read from its own sources: the
`#define X_GUID { ... }` of include/efi, the modules' `EFI_GUID gName = {...}`
(and the test bed's), and the FFS file names in packaging/modules.py. Used to
print a GUID with its name where a console shows it bare."""
import glob
import os
import re

TREE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))
# Searched in this order: the first name found for a GUID is kept.
SOURCES = ("include/efi/*.h", "switchboard/*.cpp", "logbook/*.cpp", "wakeup/*.cpp", "display-prefs/*.cpp",
           "machine/pei/platform/*.h", "machine/pei/core/*.h")
_C_GUID = re.compile(r"(?:#define\s+(\w+?)(?:_GUID)?\s*\\?|EFI_GUID\s+(\w+?)(?:Guid)?\s*=)\s*\{\s*"
                     r"0x([0-9A-Fa-f]{1,8}),\s*0x([0-9A-Fa-f]{1,4}),\s*0x([0-9A-Fa-f]{1,4}),\s*"
                     r"\{\s*((?:0x[0-9A-Fa-f]{1,2}\s*,?\s*){8})\}")
_MODULE = re.compile(r'Module\("(\w+)",\s*"([0-9A-Fa-f-]{36})"')
GUID_TEXT = re.compile(r"\b[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\b")


def parse_c(text):
    """{GUID text in capitals: name} of the GUID definitions in C text."""
    names = {}
    for found in _C_GUID.finditer(text):
        name = found.group(1) or found.group(2)
        data1, data2, data3 = (int(found.group(index), 16) for index in (3, 4, 5))
        rest = [int(byte, 16) for byte in re.findall(r"0x([0-9A-Fa-f]{1,2})", found.group(6))]
        guid = f"{data1:08X}-{data2:04X}-{data3:04X}-{rest[0]:02X}{rest[1]:02X}-" + "".join(f"{b:02X}" for b in rest[2:])
        names.setdefault(guid, name[1:] if re.match(r"g[A-Z]", name) else name)
    return names


def known(tree=TREE):
    names = {}
    for pattern in SOURCES:
        for path in sorted(glob.glob(os.path.join(tree, pattern))):
            with open(path, encoding="utf-8", errors="replace") as handle:
                for guid, name in parse_c(handle.read()).items():
                    names.setdefault(guid, name)
    modules = os.path.join(tree, "packaging", "modules.py")
    if os.path.isfile(modules):
        with open(modules, encoding="utf-8") as handle:
            for name, guid in _MODULE.findall(handle.read()):
                names.setdefault(guid.upper(), f"{name}'s file")
    return names


def named(line, names):
    """The line with each GUID it holds followed by its name, where known."""
    return GUID_TEXT.sub(lambda found: found.group(0) + (f" ({names[found.group(0).upper()]})"
                                                         if found.group(0).upper() in names else ""), line)
