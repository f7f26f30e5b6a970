#!/usr/bin/env python3
"""What the shipped executables weigh and what they need at run time: each
file's size, split into the program and the payload appended to it, and the
shared libraries it names: for the Linux ones (x86-64, aarch64, armhf) the ELF
interpreter and NEEDED entries (readelf), with the machine and the kind of
static executable, for Windows the imported DLLs (objdump -p), which must all
be Windows' own. Sizes only: timing the ARM builds under qemu would measure
qemu, not the hardware.

Usage: bench/sizes.py [BUILD_FOLDER]
       (default the project's own: build, build-windows, build-aarch64, build-armhf beside it)
"""

import re
import subprocess
import sys
from pathlib import Path

from table import Row
from timing import SOURCE

# DLLs that every Windows since 7 carries in its system folder.
WINDOWS_SYSTEM_DLLS = {"advapi32.dll", "bcrypt.dll", "kernel32.dll", "msvcrt.dll", "shell32.dll", "ws2_32.dll",
                       "mswsock.dll", "user32.dll", "ntdll.dll", "ole32.dll", "crypt32.dll", "iphlpapi.dll"}


def megabytes(size):
    return f"{size / 1e6:.2f} MB"


def split_size(executable):
    """The sizes of the file, of its program and of the payload appended."""
    from trailer import program_of
    total = executable.stat().st_size
    program = len(program_of(executable))
    return total, program, total - program


def size_row(system, executable, reference=None):
    """The size of `executable`, or a row saying it was not built."""
    if not executable.exists():
        return Row(f"size, {system} executable", f"not built ({executable})")
    total, program, payload = split_size(executable)
    row = Row(f"size, {system} executable", f"{megabytes(total)} = program {megabytes(program)} "
              f"+ stand-in payload {megabytes(payload)}")
    if reference:
        row.tool, row.theirs = "static hello, same g++", megabytes(reference.stat().st_size)
        row.ratio = f"{program / reference.stat().st_size:.1f}× (program)"
    return row


def linux_libraries(executable):
    """The libraries that a Linux executable needs, and its machine and kind (static-pie, static) as readelf tells."""
    dynamic = subprocess.run(["readelf", "-d", executable], capture_output=True, text=True, check=True).stdout
    headers = subprocess.run(["readelf", "-lh", executable], capture_output=True, text=True, check=True).stdout
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", dynamic)
    interpreter = re.findall(r"Requesting program interpreter: (.+?)\]", headers)
    machine = re.search(r"Machine:\s+(.+)", headers).group(1).strip()
    kind = "static-pie" if re.search(r"Type:\s+DYN", headers) else "static"
    return interpreter + needed, f"{machine}, {kind}"


def windows_dlls(executable):
    headers = subprocess.run(["objdump", "-p", executable], capture_output=True, text=True, check=True).stdout
    return re.findall(r"DLL Name: (\S+)", headers)


# The Linux builds, by the name their rows take, each in its build folder.
LINUX_BUILDS = {"Linux x86-64": "build", "Linux aarch64": "build-aarch64", "Linux armhf": "build-armhf"}


def linux_executables(build_dir):
    """The Linux executables, {name: path}: the x86-64 one of `build_dir`, the ARM ones beside it."""
    return {name: (build_dir if folder == "build" else build_dir.parent / folder) / "pulvane-installer"
            for name, folder in LINUX_BUILDS.items()}


def rows(linux, windows, hello=None):
    """The rows of the Linux executables `linux` ({name: path}) and of the Windows one."""
    found = []
    for system, executable in linux.items():
        found.append(size_row(system, executable, hello if system == "Linux x86-64" else None))
        if executable.exists():
            libraries, kind = linux_libraries(executable)
            found.append(Row(f"shared libraries, {system} (readelf -d, -lh)",
                             ", ".join(libraries) or f"none ({kind})", target="none", met=not libraries))
    found.append(size_row("Windows", windows))
    if windows.exists():
        dlls = windows_dlls(windows)
        foreign = [dll for dll in dlls if dll.lower() not in WINDOWS_SYSTEM_DLLS]
        found.append(Row("DLLs, Windows (objdump -p)", ", ".join(dlls), target="system DLLs only", met=not foreign))
    return found


def main():
    build_dir = Path(sys.argv[1]) if len(sys.argv) > 1 else SOURCE / "build"
    windows = build_dir.parent / "build-windows" / "pulvane-installer.exe"
    from table import render
    print(render(rows(linux_executables(build_dir), windows)))


if __name__ == "__main__":
    main()
