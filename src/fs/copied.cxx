// What a copy tells of its work.
#include "copied.h"

#include <algorithm>

uint64_t copy_mark(const char *name, const struct stat &st) {
  // FNV-1a over the name and the facts, each fact as its eight bytes.
  uint64_t hash = 14695981039346656037ull;
  auto add = [&hash](uint64_t byte) { hash = (hash ^ byte) * 1099511628211ull; };
  for (const char *c = name; *c; ++c)
    add((unsigned char)*c);
  // The inode without the device: a source tree lies on one file system,
  // whose device number may change before a later run removes it.
  uint64_t facts[4] = {uint64_t(st.st_ino), 0, 0, 0};
  if (!S_ISDIR(st.st_mode)) {
    facts[1] = uint64_t(st.st_size);
    facts[2] = uint64_t(st.st_mtim.tv_sec);
    facts[3] = uint64_t(st.st_mtim.tv_nsec);
  }
  for (uint64_t fact : facts)
    for (int i = 0; i < 8; ++i)
      add((fact >> (8 * i)) & 0xff);
  return hash;
}

bool Copied::has(const char *name, const struct stat &st) const {
  return std::binary_search(marks.begin(), marks.end(), copy_mark(name, st));
}
