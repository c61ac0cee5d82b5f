// How the benchmark's programs give up: what failed and the system's
// reason where there is one, on one line, and exit status 2.
#ifndef KORVELIN_BENCH_FAIL_H
#define KORVELIN_BENCH_FAIL_H

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Says what failed, with errno's reason where there is one, and exits with status 2.
[[noreturn]] inline void die(const std::string &what) {
  if (errno)
    std::fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, what.c_str(),
                 std::strerror(errno));
  else
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
  std::exit(2);
}

// Dies with what unless ok.
inline void check(bool ok, const std::string &what) {
  if (!ok)
    die(what);
}

#endif
