"""Firmware volumes, FFS files, sections and dependency expressions as the PI
standard lays them out: a writer and a reader that checks what it reads."""
import struct
import uuid

# Firmware volume header.
FFS2_GUID = "8C8CE578-8A3D-4F1C-9935-896185C32DD3"   # EFI_FIRMWARE_FILE_SYSTEM2_GUID
FVH_SIGNATURE = 0x4856465F                           # "_FVH"
FVH_REVISION = 2
FVB2_READ_DISABLED_CAP = 0x00000001
FVB2_READ_ENABLED_CAP = 0x00000002
FVB2_READ_STATUS = 0x00000004
FVB2_WRITE_DISABLED_CAP = 0x00000008
FVB2_WRITE_ENABLED_CAP = 0x00000010
FVB2_WRITE_STATUS = 0x00000020
FVB2_LOCK_CAP = 0x00000040
FVB2_LOCK_STATUS = 0x00000080
FVB2_STICKY_WRITE = 0x00000200
FVB2_MEMORY_MAPPED = 0x00000400
FVB2_ERASE_POLARITY = 0x00000800
FVB2_ALIGNMENT = 0x001F0000     # log2 of the volume's alignment, bits 16-20
FVB2_ALIGNMENT_SHIFT = 16
FV_HEADER_SIZE = 0x38       # up to the block map
FV_BLOCK_SIZE = 0x1000
FV_ATTRIBUTES = (FVB2_READ_DISABLED_CAP | FVB2_READ_ENABLED_CAP | FVB2_READ_STATUS |
                 FVB2_WRITE_DISABLED_CAP | FVB2_WRITE_ENABLED_CAP | FVB2_WRITE_STATUS |
                 FVB2_LOCK_CAP | FVB2_LOCK_STATUS | FVB2_STICKY_WRITE | FVB2_MEMORY_MAPPED |
                 FVB2_ERASE_POLARITY)
ERASED = 0xFF

# FFS file header (EFI_FFS_FILE_HEADER, 24 bytes).
FFS_HEADER_SIZE = 24
FFS_ALIGNMENT = 8
FFS_ATTRIB_CHECKSUM = 0x40
FFS_ATTRIB_DATA_ALIGNMENT = 0x38     # bits 3-5: the alignment of the file's data
FFS_ATTRIB_DATA_ALIGNMENT_SHIFT = 3
FFS_ATTRIB_DATA_ALIGNMENT_2 = 0x02   # the alignments above 64 KiB, which these volumes never need
DATA_ALIGNMENTS = [1, 16, 128, 512, 1024, 4096, 32768, 65536]
FFS_FIXED_CHECKSUM = 0xAA
FILE_HEADER_CONSTRUCTION = 0x01
FILE_HEADER_VALID = 0x02
FILE_DATA_VALID = 0x04
FV_FILETYPE_PEIM = 0x06
FV_FILETYPE_DRIVER = 0x07
FV_FILETYPE_FFS_PAD = 0xF0
FILE_TYPE_NAMES = {FV_FILETYPE_PEIM: "PEIM", FV_FILETYPE_DRIVER: "DRIVER", FV_FILETYPE_FFS_PAD: "PAD"}

# Sections (EFI_COMMON_SECTION_HEADER, 4 bytes, 4-byte aligned in the file).
SECTION_HEADER_SIZE = 4
SECTION_PE32 = 0x10
SECTION_DXE_DEPEX = 0x13
SECTION_VERSION = 0x14
SECTION_USER_INTERFACE = 0x15
SECTION_RAW = 0x19
SECTION_PEI_DEPEX = 0x1B
SECTION_NAMES = {SECTION_PE32: "PE32", SECTION_DXE_DEPEX: "DXE_DEPEX", SECTION_VERSION: "VERSION",
                 SECTION_USER_INTERFACE: "USER_INTERFACE", SECTION_PEI_DEPEX: "PEI_DEPEX", SECTION_RAW: "RAW"}

# Dependency expression opcodes.
DEP_BEFORE, DEP_AFTER, DEP_PUSH, DEP_AND, DEP_OR, DEP_NOT, DEP_TRUE, DEP_FALSE, DEP_END, DEP_SOR = range(10)
DEP_NAMES = ["BEFORE", "AFTER", "PUSH", "AND", "OR", "NOT", "TRUE", "FALSE", "END", "SOR"]


class FormatError(Exception):
    pass


def guid_bytes(text):
    return uuid.UUID(text).bytes_le


def guid_text(data):
    return str(uuid.UUID(bytes_le=bytes(data))).upper()


def sum8(data):
    return sum(data) & 0xFF


def sum16(data):
    return sum(struct.unpack(f"<{len(data) // 2}H", data)) & 0xFFFF


def align(value, to):
    return (value + to - 1) // to * to


# --- dependency expressions -------------------------------------------------

class Depex:
    """A dependency expression as its opcode bytes."""

    def __init__(self, code):
        self.code = bytes(code)

    @staticmethod
    def true():
        return Depex([DEP_TRUE, DEP_END])

    @staticmethod
    def all_of(guids):
        """PUSH each GUID, AND them together; with no GUID at all, TRUE (a bare
        END leaves nothing on the stack)."""
        if not guids:
            return Depex.true()
        code = bytearray()
        for index, guid in enumerate(guids):
            code += bytes([DEP_PUSH]) + guid_bytes(guid)
            if index:
                code.append(DEP_AND)
        code.append(DEP_END)
        return Depex(code)


def decode_depex(code, names=None, pei=True):
    """The opcodes as text ("PUSH EFI_PEI_RSC_HANDLER_PPI, END"); FormatError
    for an unknown or truncated opcode, one not allowed in PEI, a missing END,
    bytes after END, an operator short of operands, or a stack that does not
    end with one value. DXE only: BEFORE or AFTER with its GUID is the whole
    expression (then END); SOR may stand only first, before an expression."""
    names = names or {}
    words, depth, at = [], 0, 0
    while at < len(code):
        op = code[at]
        if op >= len(DEP_NAMES):
            raise FormatError(f"unknown dependency opcode {op:#04x} at {at}")
        if pei and op in (DEP_BEFORE, DEP_AFTER, DEP_SOR):
            raise FormatError(f"{DEP_NAMES[op]} in a PEI dependency expression")
        if op in (DEP_BEFORE, DEP_AFTER, DEP_SOR) and at != 0:
            raise FormatError(f"{DEP_NAMES[op]} at {at} is not the first opcode")
        if op in (DEP_PUSH, DEP_BEFORE, DEP_AFTER):
            if at + 17 > len(code):
                raise FormatError(f"{DEP_NAMES[op]} at {at} lacks its GUID")
            guid = guid_text(code[at + 1:at + 17])
            words.append(f"{DEP_NAMES[op]} {names.get(guid, guid)}")
            at += 17
            if op == DEP_PUSH:
                depth += 1
            elif code[at:at + 1] != bytes([DEP_END]):
                raise FormatError(f"{DEP_NAMES[op]} is not followed by END")
            else:
                # The file is ordered against another one: that is the whole expression.
                depth = 1
            continue
        words.append(DEP_NAMES[op])
        at += 1
        if op in (DEP_TRUE, DEP_FALSE):
            depth += 1
        elif op in (DEP_AND, DEP_OR):
            if depth < 2:
                raise FormatError(f"{DEP_NAMES[op]} at {at - 1} needs two operands")
            depth -= 1
        elif op == DEP_NOT:
            if depth < 1:
                raise FormatError(f"NOT at {at - 1} needs an operand")
        elif op == DEP_END:
            if at != len(code):
                raise FormatError(f"{len(code) - at} bytes after END")
            if depth != 1:
                raise FormatError(f"END with {depth} values on the stack")
            return ", ".join(words)
    raise FormatError("no END")


# --- writer -----------------------------------------------------------------

def section(section_type, body):
    size = SECTION_HEADER_SIZE + len(body)
    if size >= 0xFFFFFF:
        raise FormatError("section too large for a 24-bit size")
    return struct.pack("<I", size | section_type << 24) + body


def ucs2(text):
    return text.encode("utf-16-le") + b"\0\0"


def pe32_body_offset(depex, image_alignment):
    """Where module_sections puts the PE32 image, from the start of the file's
    data: after the dependency section and, when the image must be aligned,
    a RAW section that pads up to the alignment."""
    at = align(SECTION_HEADER_SIZE + len(depex.code), 4)
    if image_alignment <= 4:
        return at + SECTION_HEADER_SIZE
    body = align(at + SECTION_HEADER_SIZE, image_alignment)
    if body - SECTION_HEADER_SIZE != at and body - SECTION_HEADER_SIZE - at < SECTION_HEADER_SIZE:
        body += image_alignment
    return body


def module_sections(image, name, version, build, depex, pei, image_alignment=4):
    """The sections of one module's file, each padded to 4 bytes but the last;
    with an image_alignment above 4 the PE32 image starts at a multiple of it
    (from the start of the file's data, which the file's alignment attribute
    then aligns at least as much)."""
    body = bytearray(section(SECTION_PEI_DEPEX if pei else SECTION_DXE_DEPEX, depex.code))
    body += b"\0" * (align(len(body), 4) - len(body))
    pad = pe32_body_offset(depex, image_alignment) - SECTION_HEADER_SIZE - len(body)
    if pad:
        body += section(SECTION_RAW, b"\0" * (pad - SECTION_HEADER_SIZE))
    for part in [section(SECTION_PE32, image), section(SECTION_USER_INTERFACE, ucs2(name)),
                 section(SECTION_VERSION, struct.pack("<H", build) + ucs2(version))]:
        body += b"\0" * (align(len(body), 4) - len(body)) + part
    return bytes(body)


def data_alignment_attribute(alignment):
    """The FFS_ATTRIB_DATA_ALIGNMENT bits of the smallest alignment the
    attribute can state that is at least alignment."""
    for index, value in enumerate(DATA_ALIGNMENTS):
        if value >= alignment:
            return index << FFS_ATTRIB_DATA_ALIGNMENT_SHIFT
    raise FormatError(f"no FFS data alignment of {alignment} bytes")


def data_alignment(attributes):
    return DATA_ALIGNMENTS[(attributes & FFS_ATTRIB_DATA_ALIGNMENT) >> FFS_ATTRIB_DATA_ALIGNMENT_SHIFT]


def pad_file(size):
    """A pad file of size bytes (at least its header): no name, no checksum,
    erased data."""
    return ffs_file(b"\0" * 16, FV_FILETYPE_FFS_PAD, bytes([ERASED]) * (size - FFS_HEADER_SIZE), attributes=0)


def ffs_file(guid, file_type, data, attributes=FFS_ATTRIB_CHECKSUM):
    size = FFS_HEADER_SIZE + len(data)
    if size >= 0xFFFFFF:
        raise FormatError("file too large for a 24-bit size")
    data_sum = (-sum8(data)) & 0xFF if attributes & FFS_ATTRIB_CHECKSUM else FFS_FIXED_CHECKSUM
    name = guid if isinstance(guid, bytes) else guid_bytes(guid)
    header = bytearray(name + struct.pack("<BBBB", 0, 0, file_type, attributes) +
                       size.to_bytes(3, "little") + b"\0")
    # The header sums to 0 with the data checksum and State counted as 0.
    header[16] = (-sum8(header)) & 0xFF
    header[17] = data_sum
    # Erase polarity 1: a state bit is set by clearing it.
    header[23] = ~(FILE_HEADER_CONSTRUCTION | FILE_HEADER_VALID | FILE_DATA_VALID) & 0xFF
    return bytes(header) + data


FV_HEADER_LENGTH = FV_HEADER_SIZE + 16             # one block map entry and the terminator


def file_offsets(files):
    """Where volume() puts each file: 8-byte aligned, and where a file's
    alignment attribute asks for more, its data aligned so (a pad file fills
    the gap, which therefore is either nothing or a whole pad header)."""
    offsets, end = [], FV_HEADER_LENGTH
    for data in files:
        at = natural = align(end, FFS_ALIGNMENT)
        wanted = data_alignment(data[19])
        while (at + FFS_HEADER_SIZE) % wanted or 0 < at - natural < FFS_HEADER_SIZE:
            at += FFS_ALIGNMENT
        offsets.append(at)
        end = at + len(data)
    return offsets


def volume(files, block_size=FV_BLOCK_SIZE):
    """A firmware volume holding the files in order (file_offsets), with the
    rest of its last block erased; its alignment attribute is the largest
    alignment of its files, 8 at least."""
    header_length = FV_HEADER_LENGTH
    body = bytearray()
    alignment = FFS_ALIGNMENT
    for data, at in zip(files, file_offsets(files)):
        natural = align(header_length + len(body), FFS_ALIGNMENT) - header_length
        body += bytes([ERASED]) * (natural - len(body))
        if at - header_length > natural:
            body += pad_file(at - header_length - natural)
        body += data
        alignment = max(alignment, data_alignment(data[19]))
    length = align(header_length + len(body), block_size)
    attributes = FV_ATTRIBUTES | (alignment.bit_length() - 1) << FVB2_ALIGNMENT_SHIFT
    header = bytearray(struct.pack("<16s16sQIIHHHBB", bytes(16), guid_bytes(FFS2_GUID), length,
                                   FVH_SIGNATURE, attributes, header_length, 0, 0, 0, FVH_REVISION))
    header += struct.pack("<IIII", length // block_size, block_size, 0, 0)
    struct.pack_into("<H", header, 0x32, (-sum16(header)) & 0xFFFF)
    return bytes(header) + bytes(body) + bytes([ERASED]) * (length - len(header) - len(body))


# --- reader -----------------------------------------------------------------

class Section:
    def __init__(self, offset, section_type, body):
        self.offset = offset            # from the start of the file
        self.type = section_type
        self.body = body

    @property
    def size(self):
        return SECTION_HEADER_SIZE + len(self.body)


class File:
    def __init__(self, offset, data):
        self.offset = offset            # from the start of the volume
        self.guid = guid_text(data[0:16])
        self.type = data[18]
        self.attributes = data[19]
        self.size = int.from_bytes(data[20:23], "little")
        self.data = data[FFS_HEADER_SIZE:self.size]
        self.sections = []

    def find(self, section_type):
        return next((s for s in self.sections if s.type == section_type), None)

    @property
    def name(self):
        ui = self.find(SECTION_USER_INTERFACE)
        return ui.body.decode("utf-16-le").rstrip("\0") if ui else None

    @property
    def version(self):
        found = self.find(SECTION_VERSION)
        if not found:
            return None
        return struct.unpack_from("<H", found.body)[0], found.body[2:].decode("utf-16-le").rstrip("\0")

    @property
    def depex(self):
        return self.find(SECTION_PEI_DEPEX) or self.find(SECTION_DXE_DEPEX)


def read_sections(file):
    at = 0
    while at < len(file.data):
        at = align(at, 4)
        if at + SECTION_HEADER_SIZE > len(file.data):
            break
        size = int.from_bytes(file.data[at:at + 3], "little")
        if size < SECTION_HEADER_SIZE or at + size > len(file.data):
            raise FormatError(f"file {file.guid}: section at {at:#x} of size {size:#x} runs past the file")
        file.sections.append(Section(FFS_HEADER_SIZE + at, file.data[at + 3],
                                     file.data[at + SECTION_HEADER_SIZE:at + size]))
        at += size


def read_volume(data, data_checksums=True):
    """The files of a volume with their sections; FormatError names the first
    thing that is not as the standard lays it out (with data_checksums False,
    a file's data checksum is not checked: a layout with a damaged byte)."""
    if len(data) < FV_HEADER_SIZE + 16:
        raise FormatError("shorter than a volume header")
    (zero, fs, length, signature, attributes, header_length, _checksum, ext_offset, _reserved,
     revision) = struct.unpack_from("<16s16sQIIHHHBB", data)
    if signature != FVH_SIGNATURE:
        raise FormatError("no _FVH signature")
    if guid_text(fs) != FFS2_GUID:
        raise FormatError(f"file system {guid_text(fs)} is not FFS2")
    if revision != FVH_REVISION or length != len(data) or header_length > len(data) or header_length % 2:
        raise FormatError("volume header revision, length or header length wrong")
    if sum16(data[:header_length]) != 0:
        raise FormatError("volume header checksum wrong")
    if not attributes & FVB2_ERASE_POLARITY:
        raise FormatError("erase polarity 0 is not what this reader expects")
    blocks, at = 0, FV_HEADER_SIZE
    while True:
        count, size = struct.unpack_from("<II", data, at)
        at += 8
        if count == 0 and size == 0:
            break
        blocks += count * size
    if blocks != length:
        raise FormatError(f"block map covers {blocks:#x} of {length:#x} bytes")
    if ext_offset:
        raise FormatError("extended header not expected")
    files, at = [], header_length
    while True:
        # Padding up to the next file and the free space are erased bytes.
        start, at = at, align(at, FFS_ALIGNMENT)
        if any(b != ERASED for b in data[start:at]):
            raise FormatError(f"padding at {start:#x} is not erased")
        header = data[at:at + FFS_HEADER_SIZE]
        if at + FFS_HEADER_SIZE > length or header == bytes([ERASED]) * FFS_HEADER_SIZE:
            if any(b != ERASED for b in data[at:]):
                raise FormatError(f"free space at {at:#x} is not erased")
            break
        file = File(at, data[at:])
        if file.size < FFS_HEADER_SIZE or at + file.size > length:
            raise FormatError(f"file {file.guid} at {at:#x}: size {file.size:#x} runs past the volume")
        check = bytearray(header)
        check[17] = check[23] = 0
        if sum8(check) != 0:
            raise FormatError(f"file {file.guid} at {at:#x}: header checksum wrong")
        if file.attributes & FFS_ATTRIB_CHECKSUM:
            if data_checksums and (sum8(file.data) + header[17]) & 0xFF != 0:
                raise FormatError(f"file {file.guid} at {at:#x}: data checksum wrong")
        elif header[17] != FFS_FIXED_CHECKSUM:
            raise FormatError(f"file {file.guid} at {at:#x}: no data checksum and not 0xAA")
        # Our volumes hold only complete files: no update, deletion or spare bit.
        if ~header[23] & 0xFF != FILE_HEADER_CONSTRUCTION | FILE_HEADER_VALID | FILE_DATA_VALID:
            raise FormatError(f"file {file.guid} at {at:#x}: state {header[23]:#04x} is not a valid file")
        if file.attributes & FFS_ATTRIB_DATA_ALIGNMENT_2:
            raise FormatError(f"file {file.guid} at {at:#x}: data alignment above 64 KiB")
        wanted = data_alignment(file.attributes)
        if (at + FFS_HEADER_SIZE) % wanted:
            raise FormatError(f"file {file.guid} at {at:#x}: data not aligned to {wanted} as its attribute says")
        if wanted > 1 << ((attributes & FVB2_ALIGNMENT) >> FVB2_ALIGNMENT_SHIFT):
            raise FormatError(f"file {file.guid} at {at:#x}: aligned to {wanted}, more than the volume")
        if file.type == FV_FILETYPE_FFS_PAD:
            # Only the gap before an aligned file: no name, no sections.
            if data[at:at + 16] != bytes(16) or any(b != ERASED for b in file.data):
                raise FormatError(f"pad file at {at:#x} is named or not erased")
        else:
            read_sections(file)
            files.append(file)
        at += file.size
    return files
