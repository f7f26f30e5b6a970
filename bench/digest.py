#!/usr/bin/env python3
"""The SHA-256 over a payload as the installer computes it (bench_sha256:
Nettle through src/platform/crypto, on the digest's own thread, in the
installer's 1 MiB pieces) beside `sha256sum` and `openssl dgst -sha256` of
the same file: wall time from exec to exit, runs taken in turn, the file in
the page cache. Each must print the same digest.

Usage: bench/digest.py [--runs N] [--helper BENCH_SHA256] [FILE]
       (default FILE: 200 MB of random bytes in a temporary folder)
"""

import argparse
import os
import tempfile
from pathlib import Path

from table import ratio_row
from timing import SOURCE, in_turn, median, wall

COMMANDS = {
    "installer": lambda helper, file: [helper, file],
    "sha256sum": lambda helper, file: ["sha256sum", file],
    "openssl dgst -sha256": lambda helper, file: ["openssl", "dgst", "-sha256", file],
}


def digest_in(output):
    """The hexadecimal digest in what one of the commands printed."""
    words = output.decode().replace("=", " ").split()
    return next(word for word in words if len(word) == 64 and all(c in "0123456789abcdef" for c in word))


def measure(helper, file, runs):
    """Seconds of each command's runs, after checking that all agree."""
    digests = set()

    def timed(argv):
        return wall(argv, check_output=lambda output: digests.add(digest_in(output)) or True)

    times = in_turn({name: (lambda c=command: timed(c(helper, file))) for name, command in COMMANDS.items()}, runs)
    if len(digests) != 1:
        raise RuntimeError(f"the digests of {file} differ: {sorted(digests)}")
    return times


def rows(label, size, times):
    """The table's rows: the installer's digest beside each tool."""
    ours = median(times["installer"])
    return [ratio_row(f"SHA-256 of {label} ({size / ours / 1e6:.0f} MB/s)", ours, "sha256sum",
                      median(times["sha256sum"]), 1),
            ratio_row(f"SHA-256 of {label}", ours, "openssl dgst -sha256", median(times["openssl dgst -sha256"]),
                      1.2, target="≤ 1.2× (within 20%)")]


def main():
    options = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    options.add_argument("--runs", type=int, default=5)
    options.add_argument("--helper", type=Path, default=SOURCE / "build" / "bench" / "bench_sha256")
    options.add_argument("file", nargs="?", type=Path)
    arguments = options.parse_args()
    from table import print_report
    with tempfile.TemporaryDirectory(prefix="digest-bench-") as folder:
        file = arguments.file
        if not file:
            file = Path(folder) / "random"
            with open(file, "wb") as out:
                for _ in range(200):
                    out.write(os.urandom(10**6))
        size = file.stat().st_size
        times = measure(arguments.helper, file, arguments.runs)
    print_report(f"{arguments.runs} runs of each, in turn; medians", rows(f"{size / 1e6:.0f} MB", size, times))


if __name__ == "__main__":
    main()
