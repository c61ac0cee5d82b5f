// Where the measuring programs work: the places the test sandbox makes.
#ifndef KORVELIN_BENCH_PLACES_H
#define KORVELIN_BENCH_PLACES_H

#include "fail.h"

#include <cstdlib>

struct Places {
  const char *disk;  // the scratch tree, on the machine's disk
  const char *tmpfs; // a tmpfs inside it
  const char *ext4;  // an ext4 image on a loop device inside it
};

// The sandbox's three places; gives up, saying how to run it, where one is missing.
inline Places sandbox_places() {
  Places p{std::getenv("KTEST_SCRATCH"), std::getenv("KTEST_SMALLFS"), std::getenv("KTEST_EXT4FS")};
  if (!p.disk || !p.tmpfs || !p.ext4)
    die("run me through tests/support/sandbox as root with KTEST_EXT4_SIZE set");
  return p;
}

#endif
