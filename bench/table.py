"""The benchmarks' table: one row per figure, beside the standard tool that
does the same work, the ratio of the two, the target and whether it is met.
Printed as a Markdown table, so that it reads in a terminal and in the README."""

from dataclasses import dataclass


@dataclass
class Row:
    """One figure. `met` is None where no target applies."""
    measure: str
    ours: str
    tool: str = "—"
    theirs: str = "—"
    ratio: str = "—"
    target: str = "—"
    met: bool | None = None


HEADINGS = ("measure", "installer", "standard tool", "tool's figure", "ratio", "target", "met")


def duration(seconds):
    """`seconds` in the unit that suits it."""
    if seconds < 1:
        return f"{seconds * 1e3:.2f} ms"
    return f"{seconds:.2f} s"


def ratio_row(measure, ours, tool, theirs, limit, target=None):
    """A row of two durations whose target is a ratio of at most `limit`;
    with no `limit`, a row for comparison only, that nothing judges."""
    ratio = ours / theirs
    if limit is None:
        return Row(measure, duration(ours), tool, duration(theirs), f"{ratio:.2f}×", target or "—")
    return Row(measure, duration(ours), tool, duration(theirs), f"{ratio:.2f}×",
               target or ("no slower" if limit == 1 else f"≤ {limit:g}×"), ratio <= limit)


def render(rows):
    """The Markdown table of `rows`, its columns padded to line up."""
    cells = [HEADINGS] + [(r.measure, r.ours, r.tool, r.theirs, r.ratio, r.target,
                           "—" if r.met is None else ("yes" if r.met else "**no**")) for r in rows]
    widths = [max(len(line[column]) for line in cells) for column in range(len(HEADINGS))]
    lines = ["| " + " | ".join(cell.ljust(width) for cell, width in zip(line, widths)) + " |" for line in cells]
    lines.insert(1, "|" + "|".join("-" * (width + 2) for width in widths) + "|")
    return "\n".join(lines)


def print_report(heading, rows, notes=()):
    """What a benchmark script run on its own prints: a line on how it
    measured, the table, and its notes."""
    print(heading)
    print(render(rows))
    for note in notes:
        print(note)
