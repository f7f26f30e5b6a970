"""The trailer that the build appends to an executable after its payload
archive (cmake/append-payload.cmake), as src/platform/payload/payload_archive.hpp
reads it: a magic text, the archive's length as 20 decimal digits, a blank,
the archive's SHA-256 in hexadecimal and a line break. The one reader of it in
the tests and the benchmarks."""

import hashlib
from pathlib import Path

MAGIC = b"\nPAYLOAD-TRAILER/1 "
SIZE = len(MAGIC) + 20 + 1 + 64 + 1


def split(data):
    """The bytes of an executable cut into (program, archive, trailer); raises
    ValueError when they end in no trailer."""
    trailer = data[-SIZE:]
    if len(data) < SIZE or not trailer.startswith(MAGIC):
        raise ValueError("no payload trailer at the end")
    length = int(trailer[len(MAGIC):len(MAGIC) + 20])
    program_end = len(data) - SIZE - length
    return data[:program_end], data[program_end:-SIZE], trailer


def split_file(path):
    """`path`'s executable cut into (program, archive, trailer)."""
    try:
        return split(Path(path).read_bytes())
    except ValueError:
        raise ValueError(f"{path} carries no payload") from None


def program_of(path):
    """The bytes of the executable at `path` without the payload and trailer that the build appended."""
    return split_file(path)[0]


def archive_of(path):
    """The payload archive that the executable at `path` carries."""
    return split_file(path)[1]


def packed(program, archive):
    """`program` carrying `archive`, with its trailer, as the build appends them."""
    digest = hashlib.sha256(archive).hexdigest().encode()
    return program + archive + MAGIC + b"%020d %s\n" % (len(archive), digest)
