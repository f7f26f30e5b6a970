"""The trailer that the build appends to an executable after its payload
archive (cmake/append-payload.cmake), as src/platform/payload/payload_archive.hpp
reads it: a magic text, the archive's length as 20 decimal digits, a blank,
the archive's SHA-256 in hexadecimal and a line break. In a Windows
executable signed with Authenticode the trailer is followed by the signing
tool's zero padding to a multiple of 8 bytes and the certificate table that
the PE header's security directory names (src/platform/payload/pe_layout.hpp).
The one reader of it in the tests and the benchmarks."""

import hashlib
import struct
from pathlib import Path

MAGIC = b"\nPAYLOAD-TRAILER/1 "
SIZE = len(MAGIC) + 20 + 1 + 64 + 1


def certificate_table(data):
    """The (offset, size) of the certificate table that the bytes of a PE
    file name in their security directory, (0, 0) when they name none;
    None when they are not a PE file."""
    if len(data) < 64 or data[:2] != b"MZ":
        return None
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        return None
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    # The data directories follow the optional header's fixed fields, 96
    # bytes of them in PE32, 112 in PE32+; the fourth entry is the security one.
    fixed = {0x10B: 96, 0x20B: 112}.get(struct.unpack_from("<H", data, optional)[0])
    if fixed is None or fixed + 5 * 8 > optional_size or struct.unpack_from("<I", data, optional + fixed - 4)[0] < 5:
        return 0, 0
    return struct.unpack_from("<II", data, optional + fixed + 4 * 8)


def content_end(data):
    """Where what the build appended ends in the bytes of an executable: the
    file's end, or in a PE file, the start of the certificate table of a
    signed one, less the zero bytes (fewer than 8) that pad to a multiple of
    8 before it (also left where a signature was removed). Raises ValueError
    when the table does not end the file."""
    table = certificate_table(data)
    if table is None:
        return len(data)
    offset, size = table
    end = len(data)
    if (offset, size) != (0, 0):
        if offset + size != len(data):
            raise ValueError("the certificate table does not end the file")
        end = offset
    if end % 8 == 0:
        padded = end
        while end > padded - 7 and data[end - 1] == 0:
            end -= 1
    return end


def split(data):
    """The bytes of an executable cut into (program, archive, end), `end`
    being the trailer and, in a signed file, the padding and certificate
    table after it; raises ValueError when they end in no trailer."""
    end = content_end(data)
    trailer = data[end - SIZE:end]
    if end < SIZE or not trailer.startswith(MAGIC):
        raise ValueError("no payload trailer at the end")
    length = int(trailer[len(MAGIC):len(MAGIC) + 20])
    program_end = end - SIZE - length
    return data[:program_end], data[program_end:end - SIZE], data[end - SIZE:]


def split_file(path):
    """`path`'s executable cut into (program, archive, end)."""
    try:
        return split(Path(path).read_bytes())
    except ValueError:
        raise ValueError(f"{path} carries no payload") from None


def program_of(path):
    """The bytes of the executable at `path` without the payload and trailer
    that the build appended (and a signature; a signed file's program keeps
    the header that names it)."""
    return split_file(path)[0]


def archive_of(path):
    """The payload archive that the executable at `path` carries."""
    return split_file(path)[1]


def packed(program, archive):
    """`program` carrying `archive`, with its trailer, as the build appends them."""
    digest = hashlib.sha256(archive).hexdigest().encode()
    return program + archive + MAGIC + b"%020d %s\n" % (len(archive), digest)
