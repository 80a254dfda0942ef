// The tests' watchdog (watchdog.cpp), and what it asks of the system.
#pragma once

#include <cstdio>

namespace qx::test {

// Writes every thread of this process but the caller to `out`, each with its stack where the
// system lets us walk it (watchdog_win32.cpp, watchdog_posix.cpp). Runs once, when a test has
// hung; the threads it looks at may hold any lock.
void PrintThreadStacks(std::FILE* out);

}  // namespace qx::test
