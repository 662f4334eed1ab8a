"""Where the programs of a sanitizer build write their reports, so that a test fails on any of them.

A report goes to a file of its own rather than to the program's output: one written while a daemon
exits, or by a program whose output nobody reads, is found all the same."""

import os
from pathlib import Path

_HERE = Path(__file__).resolve().parent
THREAD_SUPPRESSIONS = _HERE / "thread-sanitizer.suppressions"
LEAK_SUPPRESSIONS = _HERE / "leak-sanitizer.suppressions"

# The status of a program that a sanitizer ends; none of the hub's programs uses it of its own.
EXIT_CODE = 86

_VARIABLES = "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"


def options(variable, *more):
    """The current value of a sanitizer's variable with `more` options after it, which win."""
    return ":".join(filter(None, [os.environ.get(variable), *more]))


def environment(folder, base):
    """The variables that send every sanitizer's reports to files below `folder`, each named after
    the process that wrote it. Options that the environment `base` already sets come after ours,
    and win, except for the path of the reports."""
    ours = {"ASAN_OPTIONS": [f"exitcode={EXIT_CODE}", "detect_leaks=1"],
            "UBSAN_OPTIONS": [f"exitcode={EXIT_CODE}", "print_stacktrace=1"],
            "LSAN_OPTIONS": [f"exitcode={EXIT_CODE}", f"suppressions={LEAK_SUPPRESSIONS}",
                             "print_suppressions=0"],
            "TSAN_OPTIONS": [f"exitcode={EXIT_CODE}", f"suppressions={THREAD_SUPPRESSIONS}"]}
    return {variable: ":".join(filter(None, [*ours[variable], base.get(variable),
                                             f"log_path={Path(folder) / 'report'}"]))
            for variable in _VARIABLES}


def reports(folder):
    """The report files below `folder`, oldest first."""
    return sorted(Path(folder).rglob("report.*"), key=lambda path: path.stat().st_mtime)
