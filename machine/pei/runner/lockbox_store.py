"""The lock box store at 0x806000 as the runner sees it in guest memory, and a
model of what Wakeup's resume does with it: which record each restore finds,
what it copies where, and where the resume ends (an assertion with its
status, or the hand-over to the executor and the FACS's vector). The fault
runs damage the store and the records while the machine sleeps; the model
says, for damage the runner did not choose (random byte flips), where the
wake must end."""
import struct
import uuid

STORE_BASE = 0x806000
STORE_SIZE = 0x1000
HEADER_SIZE = 12
RECORD_SIZE = 44
SLOTS = (STORE_SIZE - HEADER_SIZE) // RECORD_SIZE
SIGNATURE = 0x5347424C            # "LBGS"
RESTORE_IN_PLACE = 1
FIELDS = {"Tag": (0, 16), "HomeAddress": (16, 8), "SavedAt": (24, 8), "Length": (32, 4), "Flags": (36, 8)}
FOUR_GIB = 1 << 32


def guid(text):
    return uuid.UUID(text).bytes_le


TAGS = {
    "anchor": guid("AF9FFD67-EC10-488A-9DFC-6CBF5EE22C2E"),
    "context": guid("0EF98D3A-3E33-497A-A401-77BE3EB74F38"),
    "executor-pointer": guid("3079818C-46D4-4A73-AEF3-E3E46CF1EEDB"),
    "executor": guid("79CB58C4-AC51-442F-AFD7-98E47D2E9908"),
}

# Status texts as Wakeup's reports print them.
NOT_FOUND, BUFFER_TOO_SMALL, WRITE_PROTECTED, UNSUPPORTED = \
    "Not Found", "Buffer Too Small", "Write Protected", "Unsupported"
STATUS_ASSERTION = "!(((INTN)(RETURN_STATUS)(Status)) < 0)"
DEST_WRAP = "(Length - 1) <= (0xFFFFFFFF - (UINTN)DestinationBuffer)"
SOURCE_WRAP = "(Length - 1) <= (0xFFFFFFFF - (UINTN)SourceBuffer)"


def slot_address(slot):
    return STORE_BASE + HEADER_SIZE + RECORD_SIZE * slot


class Record:
    def __init__(self, slot, raw):
        self.slot = slot
        self.address = slot_address(slot)
        self.tag = raw[0:16]
        self.home, self.saved_at, self.length, self.flags = struct.unpack_from("<QQIQ", raw, 16)

    def field(self, name):
        """(guest address, width) of one field of this record."""
        offset, width = FIELDS[name]
        return self.address + offset, width

    @property
    def in_place(self):
        return bool(self.flags & RESTORE_IN_PLACE)


def used_records(read):
    """The records the reader walks: from slot 0 up to the first zero Length."""
    records = []
    for slot in range(SLOTS):
        record = Record(slot, read(slot_address(slot), RECORD_SIZE))
        if record.length == 0:
            break
        records.append(record)
    return records


def find(read, tag):
    """The first record with tag in the reader's walk, or None."""
    return next((record for record in used_records(read) if record.tag == tag), None)


class ResumeEnd(Exception):
    """Where the modelled resume stops: kind "assert" with (status or None, expression)."""

    def __init__(self, kind, status=None, expression=None):
        super().__init__(kind)
        self.kind, self.status, self.expression = kind, status, expression


# Guest addresses whose bytes the RAM file does not show: the legacy VGA
# window and BIOS shadow below 1 MiB, and the APICs and the BIOS flash at the top.
NOT_RAM = ((0xA0000, 0x100000), (0xFEC00000, FOUR_GIB))


class Image:
    """A copy of guest RAM the model restores into. Past the end of RAM reads
    give 0 and writes are lost, as on the machine's unassigned addresses; a
    read of what the file does not show makes the model's answer unknown."""

    def __init__(self, data):
        self.data = bytearray(data)
        self.written = []         # (target, length) of every copy
        self.unknown = False

    def read(self, address, length):
        if any(address < end and address + length > start for start, end in NOT_RAM):
            self.unknown = True
        inside = self.data[address:address + length] if address < len(self.data) else b""
        return bytes(inside) + bytes(length - len(inside))

    def copy(self, target, source, length):
        if length == 0:
            return
        if length - 1 > 0xFFFFFFFF - target:
            raise ResumeEnd("assert", None, DEST_WRAP)
        if length - 1 > 0xFFFFFFFF - source:
            raise ResumeEnd("assert", None, SOURCE_WRAP)
        chunk = self.read(source, length)
        self.written.append((target, length))
        end = min(target + length, len(self.data))
        if target < len(self.data):
            self.data[target:end] = chunk[:end - target]


def restore(image, tag, size=None):
    """RestoreLockBox: into a buffer of size bytes (returns the bytes), or in
    place when size is None. Raises ResumeEnd for the status assertion."""
    record = find(image.read, tag)
    if record is None:
        raise ResumeEnd("assert", NOT_FOUND, STATUS_ASSERTION)
    source = record.saved_at & 0xFFFFFFFF
    if size is None:
        if not record.in_place:
            raise ResumeEnd("assert", WRITE_PROTECTED, STATUS_ASSERTION)
        if record.home + record.length - 1 >= FOUR_GIB:
            raise ResumeEnd("assert", UNSUPPORTED, STATUS_ASSERTION)
        image.copy(record.home & 0xFFFFFFFF, source, record.length)
        return None
    if size < record.length:
        raise ResumeEnd("assert", BUFFER_TOO_SMALL, STATUS_ASSERTION)
    if record.length - 1 > 0xFFFFFFFF - source:
        raise ResumeEnd("assert", None, SOURCE_WRAP)
    return image.read(source, record.length)


def restore_all(image):
    for record in used_records(image.read):
        if not record.in_place:
            continue
        if record.home + record.length - 1 >= FOUR_GIB:
            raise ResumeEnd("assert", UNSUPPORTED, STATUS_ASSERTION)
        image.copy(record.home & 0xFFFFFFFF, record.saved_at & 0xFFFFFFFF, record.length)


def model_resume(image):
    """Runs the restore half of the resume on image. Returns (context address,
    executor record address) when it goes on; raises ResumeEnd where it stops."""
    context = int.from_bytes(restore(image, TAGS["anchor"], 8).ljust(8, b"\0"), "little")
    restore(image, TAGS["context"])
    if context & 0xFFFFFFFF == 0:
        raise ResumeEnd("assert", None, "AcpiS3Context != ((void *) 0)")
    executor = int.from_bytes(restore(image, TAGS["executor-pointer"], 8).ljust(8, b"\0"), "little")
    restore(image, TAGS["executor"])
    if executor & 0xFFFFFFFF == 0:
        raise ResumeEnd("assert", None, "EfiBootScriptExecutorVariable != ((void *) 0)")
    restore_all(image)
    return context & 0xFFFFFFFF, executor & 0xFFFFFFFF


FACS_SIGNATURE = 0x53434146
MASK = 0xFFFFFFFF
MODE_SWITCH = "wakeup/ModeSwitch.cpp"
OS_WAKE = "wakeup/OsWakingVector.cpp"


def u64(image, address):
    return struct.unpack("<Q", image.read(address, 8))[0]


def model_hand_over(image, context, executor):
    """What the resume does after the restore with the records as restored:
    ("switch", entry, stack top) into the executor, then ("facs", ...)."""
    entry = u64(image, executor) & MASK
    top = ((u64(image, context + 24) & MASK) + (u64(image, context + 32) & MASK)) & MASK
    if entry == 0:
        raise ResumeEnd("assert", None, "EntryPoint != ((void *) 0)")
    if top == 0:
        raise ResumeEnd("assert", None, "NewStack != ((void *) 0)")
    if top & 3:
        raise ResumeEnd("assert", None, "((UINTN)NewStack & (sizeof(UINTN) - 1)) == 0")
    facs = u64(image, context) & MASK
    signature, = struct.unpack("<I", image.read(facs, 4)) if facs else (0,)
    vector16, flags = struct.unpack("<I4xI", image.read(facs + 12, 12)) if facs else (0, 0)
    vector32 = u64(image, facs + 24) if facs else 0
    version, ospm = struct.unpack("<B3xI", image.read(facs + 32, 8)) if facs else (0, 0)
    if facs == 0 or signature != FACS_SIGNATURE or (vector16 == 0 and vector32 == 0):
        return entry, top, ("error-halt",)
    if vector32 != 0:
        if version == 2 and flags & 2 and ospm & 1:
            raise ResumeEnd("assert", None, "((BOOLEAN)(0==1))")
        return entry, top, ("transfer", 32, vector32 & MASK)
    return entry, top, ("transfer", 16, vector16)
