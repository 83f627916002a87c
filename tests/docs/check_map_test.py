#!/usr/bin/env python3
"""tools/check_map.py against a small repository of its own: the forms of definition it must
find, and each fault it must report (a declaration, a comment, a call, a name without a file, a
file that is not there)."""
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))
import check_map  # noqa: E402

HEADER = """#pragma once
// void declared() {}
void declared();
class Box {
 public:
  int inlineMember() const { return 1; }
  virtual void pure() = 0;
  void outOfLine();
  ~Box() { release("}"); }
};
const char* text = "void quoted() {}";
"""

SOURCE = """#include "a/x.h"
namespace n {
void Box::outOfLine() {}
Box::Box(int value)
    : v(value) {}
auto nsFunction(int a,
                int b) noexcept -> int {
  return call(other());
}
}  // namespace n
/* void commented() {} */
"""

MAP = """# Architecture

## Where to look first

| question | file and function |
|---|---|
| found | `Box::inlineMember`, `Box::pure`, `Box::~Box`, `Box`, `src/a/x.h`; `Box::outOfLine`, `n::nsFunction`, `Box::Box`, `x.cpp` |
| declared | `declared`, `src/a/x.h` |
| in texts | `quoted`, `release`, `src/a/x.h`; `commented`, `a/x.cpp` |
| called | `call`, `other`, `src/a/x.cpp` |
| no file | `orphan` (`not a file`) |
| missing file | `x`, `src/a/y.cpp` |

## After the table

| not | `checked`, `src/nowhere.cpp` |
"""


class CheckMapTest(unittest.TestCase):
    def test_definitions_found_and_faults_reported(self):
        with tempfile.TemporaryDirectory() as folder:
            root = pathlib.Path(folder)
            (root / "src/a").mkdir(parents=True)
            (root / "docs").mkdir()
            (root / "src/a/x.h").write_text(HEADER)
            (root / "src/a/x.cpp").write_text(SOURCE)
            (root / "docs/architecture.md").write_text(MAP)
            faults = check_map.check(root, root / "docs/architecture.md")
        self.assertEqual(faults, [
            "declared: `declared` is not defined in src/a/x.h",
            "in texts: `quoted` is not defined in src/a/x.h",
            "in texts: `release` is not defined in src/a/x.h",
            "in texts: `commented` is not defined in src/a/x.cpp",
            "called: `call` is not defined in src/a/x.cpp",
            "called: `other` is not defined in src/a/x.cpp",
            "no file: `orphan` names no file after it",
            "missing file: `src/a/y.cpp` is no file (or not one alone) of the repository",
        ])

    def test_a_map_without_the_table_fails(self):
        with tempfile.TemporaryDirectory() as folder:
            path = pathlib.Path(folder) / "architecture.md"
            path.write_text("# Architecture\n")
            self.assertEqual(len(check_map.check(pathlib.Path(folder), path)), 1)


if __name__ == "__main__":
    unittest.main()
