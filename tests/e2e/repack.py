"""An installer that carries a payload of the test's own: the program of a
built installer, with the test's payload folders packed and appended by the
build's own steps (cmake/pack-payload.cmake, cmake/append-payload.cmake),
trailer and digest included. The files keep their modification times: no
SOURCE_DATE_EPOCH is given to the packing."""

import shutil
import subprocess
from pathlib import Path

import trailer

PACK_STEP = Path(__file__).resolve().parents[2] / "cmake" / "pack-payload.cmake"
APPEND_STEP = Path(__file__).resolve().parents[2] / "cmake" / "append-payload.cmake"


def copy_payload(installer, folder):
    """Unpacks the payload that `installer` carries into `folder` (its
    Concentrator and Client folders), for a test to change before repacking."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    archive = folder / "carried.tar"
    archive.write_bytes(trailer.archive_of(installer))
    subprocess.run(["tar", "-xf", archive.name], cwd=folder, check=True)
    archive.unlink()
    return folder


def repack(installer, payload, result, archive=None):
    """Writes to `result` the program of `installer` carrying the folders of
    `payload` that exist ("Concentrator", "Client") instead of its own. The
    packed archive is left at `archive` when one is named."""
    payload = Path(payload)
    folders = [name for name in ("Concentrator", "Client") if (payload / name).is_dir()]
    packed = Path(archive or str(result) + ".tar").absolute()
    subprocess.run(["cmake", f"-DARCHIVE={packed}", f"-DFOLDERS={'|'.join(folders)}", "-P", PACK_STEP], cwd=payload,
                   check=True)
    Path(result).write_bytes(trailer.program_of(installer))
    subprocess.run(["cmake", f"-DPROGRAM={result}", f"-DARCHIVE={packed}", "-P", APPEND_STEP], check=True,
                   stdout=subprocess.DEVNULL)
    if not archive:
        packed.unlink()
    shutil.copymode(installer, result)
    return Path(result)
