// How the benchmark's programs give up: what failed and the system's
// reason, on one line, and exit status 2.
#ifndef KORVELIN_BENCH_FAIL_H
#define KORVELIN_BENCH_FAIL_H

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Says what failed, with errno's reason, and exits with status 2.
[[noreturn]] inline void die(const std::string &what) {
  std::fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, what.c_str(),
               std::strerror(errno));
  std::exit(2);
}

// Dies with what unless ok.
inline void check(bool ok, const std::string &what) {
  if (!ok)
    die(what);
}

#endif
