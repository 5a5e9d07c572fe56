"""A small IA32 PE32 image as lld-link lays ours out (32-byte section and file
alignment, a .data section without file bytes, .reloc's bytes right after
.text's in the file), with one HIGHLOW fix-up: the word at TEXT_RVA + 8 holds
the address of TEXT_RVA + 16."""
import struct

IMAGE_BASE = 0x400000
ALIGNMENT = 32
HEADERS = 0x1C0
TEXT_RVA = HEADERS
POINTER_AT = TEXT_RVA + 8       # the word the fix-up moves
POINTER_TO = TEXT_RVA + 16      # what it points at


def _align(value):
    return (value + ALIGNMENT - 1) // ALIGNMENT * ALIGNMENT


def image(seed=1, text_size=0x65, reloc_type=3, block_size=12):
    text = bytearray((seed * 29 + i * 13) & 0xFF for i in range(text_size))
    struct.pack_into("<I", text, 8, IMAGE_BASE + POINTER_TO)
    data_rva = TEXT_RVA + _align(text_size)
    reloc_rva = data_rva + ALIGNMENT                 # .data: 2 bytes in memory, none in the file
    reloc = struct.pack("<IIHH", 0, block_size, reloc_type << 12 | POINTER_AT, 0)
    size_of_image = reloc_rva + _align(len(reloc))
    reloc_raw = TEXT_RVA + _align(text_size)         # the file has no .data bytes
    headers = bytearray(HEADERS)
    headers[0:2] = b"MZ"
    struct.pack_into("<I", headers, 0x3C, 0x40)
    headers[0x40:0x44] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", headers, 0x44, 0x14C, 3, 0, 0, 0, 224, 0x102)
    optional = 0x58
    struct.pack_into("<HBBIIIIII", headers, optional, 0x10B, 14, 0, _align(text_size), 0, 2, TEXT_RVA, TEXT_RVA, data_rva)
    struct.pack_into("<III", headers, optional + 28, IMAGE_BASE, ALIGNMENT, ALIGNMENT)
    struct.pack_into("<II", headers, optional + 56, size_of_image, HEADERS)
    struct.pack_into("<HH", headers, optional + 68, 11, 0x40)
    struct.pack_into("<I", headers, optional + 92, 16)
    struct.pack_into("<II", headers, optional + 96 + 5 * 8, reloc_rva, len(reloc))
    table = optional + 224
    sections = [(b".text", text_size, TEXT_RVA, _align(text_size), TEXT_RVA, 0x60000020),
                (b".data", 2, data_rva, 0, 0, 0xC0000040),
                (b".reloc", len(reloc), reloc_rva, _align(len(reloc)), reloc_raw, 0x42000040)]
    for index, (name, virtual_size, rva, raw_size, raw, flags) in enumerate(sections):
        struct.pack_into("<8sIIIIIIHHI", headers, table + 40 * index, name, virtual_size, rva, raw_size, raw,
                         0, 0, 0, 0, flags)
    body = bytes(headers) + bytes(text).ljust(_align(text_size), b"\0") + reloc.ljust(_align(len(reloc)), b"\0")
    return body
