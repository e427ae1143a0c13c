// What a test needs of its host, said in the test's own body (or its fixture's SetUp), so that
// renaming or moving the test cannot leave the mark behind.
//
// POSIX_ONLY: a test of what only the POSIX build does, in a file that every host builds; on
// another host it is skipped with the reason given. A test file that builds on one host only is
// listed for that host in CMakeLists.txt instead.
//
// REQUIRE_ROOT: a test that needs root is skipped when the tests run as another user, but never
// in CI, which runs them as root.
#pragma once

#include <gtest/gtest.h>

#ifdef _WIN32
#define POSIX_ONLY(why) GTEST_SKIP() << "POSIX only: " << (why)
#else
#include <unistd.h>

#include <cstdlib>

#define POSIX_ONLY(why) static_cast<void>(why)
#define REQUIRE_ROOT()                                                   \
  do {                                                                   \
    if (::geteuid() != 0) {                                              \
      if (std::getenv("CI") != nullptr) FAIL() << "CI must run as root"; \
      GTEST_SKIP() << "needs root";                                      \
    }                                                                    \
  } while (0)
#endif
