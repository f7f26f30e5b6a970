"""An installer that carries a payload of the test's own: the program of a
built installer, with the test's payload folders packed and appended by the
build's own step (cmake/append-payload.cmake), trailer and digest included."""

import shutil
import subprocess
from pathlib import Path

# The trailer's form, as src/platform/payload/payload_archive.hpp reads it: the magic
# text, the archive's length as 20 decimal digits, a blank, the SHA-256 in
# hexadecimal and a line break.
TRAILER_MAGIC = b"\nPAYLOAD-TRAILER/1 "
TRAILER_SIZE = len(TRAILER_MAGIC) + 20 + 1 + 64 + 1
APPEND_STEP = Path(__file__).resolve().parents[2] / "cmake" / "append-payload.cmake"


def program_of(installer):
    """The bytes of `installer` without the payload and trailer that the build appended."""
    data = Path(installer).read_bytes()
    trailer = data[-TRAILER_SIZE:]
    if not trailer.startswith(TRAILER_MAGIC):
        raise ValueError(f"{installer} carries no payload")
    archive_size = int(trailer[len(TRAILER_MAGIC):len(TRAILER_MAGIC) + 20])
    return data[:len(data) - TRAILER_SIZE - archive_size]


def copy_payload(installer, folder):
    """Unpacks the payload that `installer` carries into `folder` (its
    Concentrator and Client folders), for a test to change before repacking."""
    data = Path(installer).read_bytes()
    archive_size = int(data[-TRAILER_SIZE:][len(TRAILER_MAGIC):len(TRAILER_MAGIC) + 20])
    archive = Path(folder) / "carried.tar"
    Path(folder).mkdir(parents=True, exist_ok=True)
    archive.write_bytes(data[len(data) - TRAILER_SIZE - archive_size:len(data) - TRAILER_SIZE])
    subprocess.run(["tar", "-xf", archive.name], cwd=folder, check=True)
    archive.unlink()
    return Path(folder)


def repack(installer, payload, result, archive=None):
    """Writes to `result` the program of `installer` carrying the folders of
    `payload` that exist ("Concentrator", "Client") instead of its own. The
    packed archive is left at `archive` when one is named."""
    payload = Path(payload)
    folders = [name for name in ("Concentrator", "Client") if (payload / name).is_dir()]
    packed = Path(archive or str(result) + ".tar").absolute()
    subprocess.run(["cmake", "-E", "tar", "cf", packed, "--format=pax", "--", *folders], cwd=payload, check=True)
    Path(result).write_bytes(program_of(installer))
    subprocess.run(["cmake", f"-DPROGRAM={result}", f"-DARCHIVE={packed}", "-P", APPEND_STEP], check=True,
                   stdout=subprocess.DEVNULL)
    if not archive:
        packed.unlink()
    shutil.copymode(installer, result)
    return Path(result)
