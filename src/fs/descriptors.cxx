// The descriptor budget of a walk.
#include "descriptors.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

size_t descriptor_limit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return SIZE_MAX;
  return limit.rlim_cur;
}

size_t spare_descriptors() {
  size_t limit = descriptor_limit();
  if (limit == SIZE_MAX)
    return SIZE_MAX;
  DIR *open = opendir("/proc/self/fd");
  if (!open)
    return 0;
  size_t taken = 0;
  while (dirent *e = readdir(open))
    taken += e->d_name[0] != '.' && std::strtoull(e->d_name, nullptr, 10) < limit;
  closedir(open);
  --taken; // the listing's own, closed again
  return limit > taken ? limit - taken : 0;
}

int open_levels(size_t per_level, size_t working) {
  size_t spare = spare_descriptors();
  if (spare == 0) // not to be told (no /proc), or none free and nothing opens anyway
    return kOpenLevels;
  return int(spare > working ? std::min(size_t(kOpenLevels), (spare - working) / per_level) : 0);
}
