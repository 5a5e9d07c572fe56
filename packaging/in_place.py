"""PE32 images made to run where they lie in a mapped firmware volume: the
file laid out as the image is in memory (each section's bytes at its virtual
address, uninitialised data as zeros), then rebased over its base relocations
to the address of its first byte."""
import struct

IMAGE_REL_BASED_ABSOLUTE = 0
IMAGE_REL_BASED_HIGHLOW = 3
SECTION_HEADER_SIZE = 40


class ImageError(Exception):
    pass


class Headers:
    """The fields of a PE32 image this step reads and writes, by file offset."""

    def __init__(self, data):
        if data[:2] != b"MZ" or len(data) < 0x40:
            raise ImageError("no MZ header")
        nt = struct.unpack_from("<I", data, 0x3C)[0]
        if data[nt:nt + 4] != b"PE\0\0":
            raise ImageError("no PE signature")
        machine, self.section_count = struct.unpack_from("<HH", data, nt + 4)
        optional_size = struct.unpack_from("<H", data, nt + 20)[0]
        self.optional = nt + 24
        if machine != 0x14C or struct.unpack_from("<H", data, self.optional)[0] != 0x10B:
            raise ImageError("not an IA32 PE32 image")
        (self.image_base, self.section_alignment, self.file_alignment) = struct.unpack_from(
            "<III", data, self.optional + 28)
        self.size_of_image, self.size_of_headers = struct.unpack_from("<II", data, self.optional + 56)
        self.reloc_rva, self.reloc_size = struct.unpack_from("<II", data, self.optional + 96 + 5 * 8)
        self.section_table = self.optional + optional_size
        self.sections = []
        for index in range(self.section_count):
            at = self.section_table + SECTION_HEADER_SIZE * index
            virtual_size, virtual_address, raw_size, raw_pointer = struct.unpack_from("<IIII", data, at + 8)
            self.sections.append((at, virtual_size, virtual_address, raw_size, raw_pointer))


def memory_layout(image):
    """The image as it lies in memory, SizeOfImage bytes; the section headers
    say so (PointerToRawData = VirtualAddress, SizeOfRawData the whole
    section up to the next)."""
    headers = Headers(image)
    if headers.section_alignment != headers.file_alignment:
        raise ImageError("section and file alignment differ: the file cannot be its own memory image")
    laid = bytearray(headers.size_of_image)
    if headers.size_of_headers > len(laid):
        raise ImageError("headers larger than the image")
    laid[:headers.size_of_headers] = image[:headers.size_of_headers]
    for at, virtual_size, virtual_address, raw_size, raw_pointer in headers.sections:
        take = min(raw_size, virtual_size) if virtual_size else raw_size
        if virtual_address + max(take, virtual_size) > len(laid) or raw_pointer + take > len(image):
            raise ImageError(f"section at {virtual_address:#x} outside the image or the file")
        laid[virtual_address:virtual_address + take] = image[raw_pointer:raw_pointer + take]
        whole = _aligned(virtual_size or raw_size, headers.section_alignment)
        struct.pack_into("<II", laid, at + 16, min(whole, len(laid) - virtual_address), virtual_address)
    return bytes(laid)


def rebase(image, new_base):
    """The image (in its memory layout) with every HIGHLOW fix-up and
    ImageBase moved to new_base. The relocations stay, so a loader can still
    move it again."""
    headers = Headers(image)
    if len(image) != headers.size_of_image:
        raise ImageError("not in its memory layout")
    if new_base < 0 or new_base + headers.size_of_image > 1 << 32:
        raise ImageError(f"an image at {new_base:#x} does not fit below 4 GiB")
    laid = bytearray(image)
    delta = (new_base - headers.image_base) & 0xFFFFFFFF
    offset = 0
    while offset + 8 <= headers.reloc_size:
        block = headers.reloc_rva + offset
        page, size = struct.unpack_from("<II", laid, block)
        if size < 8 or offset + size > headers.reloc_size:
            raise ImageError(f"relocation block at {block:#x} of size {size}")
        for entry in struct.unpack_from(f"<{(size - 8) // 2}H", laid, block + 8):
            kind, place = entry >> 12, page + (entry & 0xFFF)
            if kind == IMAGE_REL_BASED_ABSOLUTE:
                continue
            if kind != IMAGE_REL_BASED_HIGHLOW or place + 4 > len(laid):
                raise ImageError(f"relocation {entry:#06x} of block {page:#x} is not a HIGHLOW inside the image")
            word = struct.unpack_from("<I", laid, place)[0]
            struct.pack_into("<I", laid, place, (word + delta) & 0xFFFFFFFF)
        offset += size
    struct.pack_into("<I", laid, headers.optional + 28, new_base)
    return bytes(laid)


def section_alignment(image):
    return Headers(image).section_alignment


def image_base(image):
    return Headers(image).image_base


def _aligned(value, to):
    return (value + to - 1) // to * to
