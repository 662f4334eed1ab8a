#!/usr/bin/python3
"""Finds the raw forms that a guard of the hub replaces, wherever they stand outside the guard's own
layer: each place that keeps one must be listed, with its reason, in raw-forms.txt beside this
script. A new place fails the check until it is listed or moved behind its guard, and a listed
place that no longer has its raw form fails it too, so that the list stays true.

    .ci/raw_forms.py [checkout]

A line of raw-forms.txt is a guard's name, a file below src/ and the reason, separated by blanks:

    peer-call  services/admin/cloud/cloud_account.cc  the cloud account service, outside the hub
"""

import re
import sys
from pathlib import Path

LISTING = "raw-forms.txt"


class Guard:
    def __init__(self, name, what, layer, forms, hints, only=()):
        self.name = name
        self.what = what
        # Texts of which a raw form holds one: a file without any is not searched.
        self.hints = hints
        # Folders or files below src/ where the raw forms are the guard itself.
        self.layer = layer
        self.forms = [re.compile(form) for form in forms]
        # When given, the guard looks only at these folders.
        self.only = only

    def applies(self, path):
        if self.only and not path.startswith(self.only):
            return False
        return not path.startswith(self.layer)

    def finds(self, text):
        if not any(hint in text for hint in self.hints):
            return []
        return [form.pattern for form in self.forms if form.search(text)]


# A reading of the wall clock: of Time, of a Clock (whose Elapsed() is the monotonic one), or of
# the standard library's system clock.
WALL_READING = r"(?:\bTime::Now\(\)|\b\w+(?:\.|->)Now\(\)|\b(?:std::)?(?:chrono::)?system_clock::now\(\))"
# A subtraction or comparison, told apart from "->", "<<", ">>", "-=" and "--".
OPERATOR = r"(?:-(?![->=])|<=?(?!<)|>=?(?!>))"


class WallClockGuard(Guard):
    """Beside its forms, a reading of the wall clock that a subtraction or comparison takes,
    directly or held in a variable or member of the same file: `now - last_use`, where both came
    from clock_.Now()."""

    def finds(self, text):
        found = super().finds(text)
        if "Now()" not in text and "now()" not in text:
            return found
        direct = [rf"{WALL_READING}\s*{OPERATOR}\s*[\w(*]",
                  rf"[\w)\]]\s*(?<![-<>]){OPERATOR}\s*{WALL_READING}"]
        found += [form for form in direct if re.search(form, text)]
        held = {match.group(1) for match in
                re.finditer(rf"\b(\w+)\s*(?:=|\{{|\()\s*{WALL_READING}", text)}
        for name in sorted(held - {"return", "auto", "const"}):
            uses = [rf"(?<![\w.>]){name}\s*{OPERATOR}\s*[\w(*]",
                    rf"[\w)\]]\s*(?<![-<>]){OPERATOR}\s*(?<![\w.>]){name}\b(?!\s*\()"]
            found += [f"{name} held from a wall-clock reading, then {form}" for form in uses
                      if re.search(form, text)]
        return found


GUARDS = [
    Guard("file", "opens or reads a file by path outside the files of src/base",
          ("base/",),
          [r"(?<![\w.>])::open(at)?\s*\(", r"\bfopen\s*\(", r"\bstd::[io]?fstream\b",
           r"\bopen\s*\([^;]*\.c_str\(\)"],
          ("open", "fstream")),
    Guard("process", "runs a program outside the child processes of src/base",
          ("base/",),
          [r"(?<![\w.>:])(fork|vfork|execv|execvp|execve|execl|execlp|posix_spawnp?|popen)\s*\(",
           r"(?<![\w.>])(::|std::)system\s*\(", r"\bsystem\s*\(\s*\""],
          ("fork", "exec", "spawn", "popen", "system")),
    Guard("host-program", "runs a program of the administration service outside its host "
          "commands, which enter the host's namespaces and stay below a moved root",
          ("services/admin/host/",),
          [r"\b(RunProcess|CaptureProcess|CommandOutput)\s*\(", r"\bProcess::Start\s*\("],
          ("Process", "CommandOutput"), only=("services/admin/",)),
    Guard("store-write", "writes a stored record outside the stores' own layers",
          ("base/sqlite/", "platform/storage/", "net/sql/"),
          [r"\"\s*(INSERT|UPDATE|DELETE\s+FROM|REPLACE\s+INTO)\b"],
          ("INSERT", "UPDATE", "DELETE", "REPLACE")),
    Guard("json", "decodes JSON outside the shared decoder of src/value",
          ("value/",),
          [r"\brapidjson\b", r"\bnlohmann\b", r"\bjson_tokener", r"\bcJSON\b", r"\bJson::Reader\b",
           r"\bboost::json\b"],
          ("rapidjson", "nlohmann", "json_tokener", "cJSON", "Json::", "boost::json")),
    Guard("peer-call", "calls over HTTP outside the shared client and the peer and coordinator "
          "clients",
          ("net/http/client/", "platform/peer/", "platform/coordinator/",
           "services/admin/managers/http_client_factory."),
          [r"\bcurl_(easy|multi)_\w+\s*\(", r"\bhttp::Client\s*[({]",
           r"\bhttp::Client\s+\w+\s*[({]", r"\bhttp::ClientOptions\b"],
          ("curl_", "http::Client")),
    Guard("secret-compare", "compares a secret outside the pacing of secret checks",
          ("platform/guard/", "base/crypto/"),
          [r"\bEqualSecrets\s*\(", r"\bCRYPTO_memcmp\s*\("],
          ("EqualSecrets", "CRYPTO_memcmp")),
    WallClockGuard("wall-clock-duration", "measures a duration on the wall clock",
          ("base/time", "base/clock"),
          [r"\bTime::Now\(\)\s*-", r"-\s*Time::Now\(\)", r"system_clock::now\(\)\s*-",
           r"-\s*(std::chrono::)?system_clock::now\(\)", r"\btime\s*\(\s*(nullptr|NULL)\s*\)",
           r"\bgettimeofday\s*\(", r"\bCLOCK_REALTIME\b"],
          ("Now()", "now()", "time", "CLOCK_REALTIME")),
]


def source_files(source):
    for path in sorted(source.rglob("*")):
        if path.suffix not in (".cc", ".h") or not path.is_file():
            continue
        name = path.name
        # Tests and their helpers may use the raw forms to check the guards.
        if name.endswith(("_test.cc", "_testing.cc", "_testing.h")) or "/fuzz/" in str(path):
            continue
        yield path


def without_comments(text):
    """The code without its comments, so that a comment that names a raw form is none."""
    return "\n".join(line.split("//", 1)[0] for line in text.splitlines())


def found_places(source):
    places = {}
    for path in source_files(source):
        relative = path.relative_to(source).as_posix()
        text = without_comments(path.read_text(errors="replace"))
        for guard in GUARDS:
            if guard.applies(relative) and guard.finds(text):
                places[(guard.name, relative)] = guard
    return places


def read_listing(file):
    listed, problems = {}, []
    known = {guard.name for guard in GUARDS}
    for number, line in enumerate(file.read_text().splitlines(), 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        words = line.split(None, 2)
        if len(words) < 3 or words[0] not in known:
            problems.append(f"{file.name}:{number}: not a guard, a file and a reason: {line}")
            continue
        key = (words[0], words[1])
        if key in listed:
            problems.append(f"{file.name}:{number}: listed twice: {words[0]} {words[1]}")
        listed[key] = words[2]
    return listed, problems


def check(checkout):
    source = checkout / "src"
    listed, problems = read_listing(checkout / ".ci" / LISTING)
    places = found_places(source)
    for (name, path), guard in sorted(places.items()):
        if (name, path) not in listed:
            problems.append(f"src/{path} {guard.what} ({name}): move it behind the guard, or "
                            f"list it with its reason in .ci/{LISTING}")
    for (name, path) in sorted(listed):
        if (name, path) not in places:
            problems.append(f"src/{path} is listed for {name} in .ci/{LISTING}, but has no such "
                            f"raw form: take it off the list")
    return problems


CHECKOUT = Path(__file__).resolve().parent.parent


def main():
    checkout = Path(sys.argv[1]).resolve() if len(sys.argv) > 1 else CHECKOUT
    problems = check(checkout)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
