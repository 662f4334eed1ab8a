#!/usr/bin/python3
"""The check of raw forms: a new raw form outside its guard's layer fails it until it is listed,
and a listed place that has lost its raw form fails it too."""

import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SCRIPT = Path(__file__).resolve().parent / "raw_forms.py"


class RawFormsTest(unittest.TestCase):
    def setUp(self):
        self.checkout = Path(tempfile.mkdtemp(prefix="raw-forms-"))
        self.addCleanup(shutil.rmtree, self.checkout)
        (self.checkout / ".ci").mkdir()
        self.listing = self.checkout / ".ci/raw-forms.txt"
        self.listing.write_text("# nothing yet\n")
        self.write("base/file.cc", "int fd = ::open(path, O_RDONLY);\n")
        self.write("value/json.cc", "#include <rapidjson/reader.h>\n")

    def write(self, path, text):
        file = self.checkout / "src" / path
        file.parent.mkdir(parents=True, exist_ok=True)
        file.write_text(text)

    def check(self):
        done = subprocess.run([sys.executable, SCRIPT, self.checkout], capture_output=True,
                              text=True, timeout=60)
        return done.returncode, done.stdout

    def test_the_guards_own_layers_may_keep_their_raw_forms(self):
        self.assertEqual(self.check(), (0, ""))

    def test_each_new_raw_form_fails_until_it_is_listed(self):
        forms = {
            "file": "std::ifstream in(path);",
            "process": "if (fork() == 0) execvp(argv[0], argv);",
            "host-program": "TRY(CommandOutput(context, {{\"ls\"}}));",
            "store-write": 'database.Execute("DELETE FROM users WHERE id = ?", id);',
            "json": "rapidjson::Document document;",
            "peer-call": "const http::Client client({.timeout = 5s});",
            "secret-compare": "return crypto::EqualSecrets(given, kept);",
            "wall-clock-duration": "const auto uptime = Time::Now() - started;",
        }
        for guard, code in forms.items():
            with self.subTest(guard=guard):
                path = f"services/admin/{guard.replace('-', '_')}.cc"
                self.write(path, f"// {code}\nvoid F() {{\n  {code}\n}}\n")
                status, output = self.check()
                self.assertEqual(status, 1, output)
                self.assertIn(f"src/{path}", output)
                self.assertIn(f"({guard})", output)
                with self.listing.open("a") as listing:
                    listing.write(f"{guard} {path} the reason it stays\n")
                self.assertEqual(self.check(), (0, ""))

    def test_wall_clock_readings_held_and_then_subtracted_or_compared_are_found(self):
        held = {
            "a variable": "const Time now = clock_.Now();\nif (now - last_use > kIdle) Unload();",
            "a member": "last_use_ = clock_->Now();\n}\nDuration Idle() { return Idle(last_use_ - "
                        "started_); }",
            "a member made at start": "Pool::Pool(Clock& clock) : began_(clock.Now()) {}\n"
                                      "bool Old(Time t) { return t < began_; }",
            "a reading compared": "if (Time::Now() >= deadline_) Stop();",
            "a reading of a clock subtracted": "const Duration silence = clock_.Now() - seen;",
            "the standard clock": "const auto begun = std::chrono::system_clock::now();\n"
                                  "if (later > begun) {}",
        }
        for case, code in held.items():
            with self.subTest(case=case):
                path = "services/admin/held.cc"
                self.write(path, f"void F() {{\n  {code}\n}}\n")
                status, output = self.check()
                self.assertEqual(status, 1, output)
                self.assertIn(f"src/{path}", output)
                self.assertIn("(wall-clock-duration)", output)

    def test_wall_clock_readings_only_kept_shown_or_streamed_are_none(self):
        self.write("services/admin/kept.cc", """void F() {
  const Time now = clock_.Now();
  record.updated_at = now;
  out << now << " since " << now.Local();
  it->second = clock_.Now();
  --count;
  const Duration began = clock_.Elapsed();
  if (clock_.Elapsed() - began > kLimit) Stop();
  const Time tomorrow = Time::Now().AddDays(1);
}
""")
        self.assertEqual(self.check(), (0, ""))

    def test_a_comment_that_names_a_raw_form_is_none(self):
        self.write("devices/a.cc", "// Never std::ifstream here; the files of src/base instead.\n")
        self.assertEqual(self.check(), (0, ""))

    def test_a_listed_place_without_its_raw_form_and_a_bad_line_fail(self):
        self.listing.write_text("json devices/gone.cc it used to decode\nnot-a-guard a.cc b\n")
        status, output = self.check()
        self.assertEqual(status, 1)
        self.assertIn("src/devices/gone.cc is listed for json", output)
        self.assertIn("raw-forms.txt:2: not a guard", output)


if __name__ == "__main__":
    unittest.main()
