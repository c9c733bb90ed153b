#pragma once
// The outside programs tests start. Each must be on scripts/programs.txt,
// the list scripts/setup installs from and scripts/test checks, so that a
// fresh machine has every one of them.
//
// Outside programs: a test starts an installed program through
// `tests/support/outside_programs.h` (`outsideProgram(name)`, or
// `findOutsideProgram` where a problem must not fail the test at once);
// `HeadlessDesktop::spawn`/`run` and the shared runners do so already. A
// program missing from `scripts/programs.txt`, or not installed, fails the test
// with its name (and package). Programs built with the tests and scripts a test
// writes need no entry.

#include <QString>

namespace q7::test {

struct OutsideProgram {
  // What to start: the program's path, or the name as given when there is
  // a problem.
  QString path;
  // Empty, or why the program cannot be started (not on the list, or not
  // installed: then with its Debian package).
  QString problem;
};

// `name` is looked up on PATH, or is an absolute path; an absolute path to
// a listed name (/usr/bin/python3 for python3) counts as listed. Only
// installed programs (under /usr, /bin, /sbin, /lib, /opt) need an entry:
// not the programs built with the tree, nor the scripts a test writes.
OutsideProgram findOutsideProgram(const QString &name);

// The same for a running test, which a problem fails, saying what it is.
QString outsideProgram(const QString &name);

}  // namespace q7::test
