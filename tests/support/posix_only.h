// A test of what only the POSIX build does, in a file that every host builds, says so in its own
// body (or its fixture's SetUp): elsewhere it is skipped, with the reason given. The mark lives
// with the test, so renaming or moving the test cannot leave it behind. A test file that builds
// on one host only is listed for that host in CMakeLists.txt instead.
#pragma once

#include <gtest/gtest.h>

#ifdef _WIN32
#define POSIX_ONLY(why) GTEST_SKIP() << "POSIX only: " << (why)
#else
#define POSIX_ONLY(why) static_cast<void>(why)
#endif
