// Which entry a journal means, across mounts on other device numbers.
#include "lasting_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstring>

#include "fd.h"

Lasting_Identity lasting_identity(int fd) {
  struct stat st;
  struct statfs fs;
  if (fd < 0 || fstat(fd, &st) != 0)
    return {};
  uint64_t id = 0;
  if (fstatfs(fd, &fs) == 0) {
    uint32_t halves[2];
    std::memcpy(halves, &fs.f_fsid, sizeof halves);
    id = uint64_t(halves[0]) << 32 | halves[1];
  }
  return Lasting_Identity{id, uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

Lasting_Identity lasting_identity_at(int dir, const char *name) {
  Fd entry(openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  return lasting_identity(entry.fd);
}

bool same_entry(const Lasting_Identity &was, const Lasting_Identity &now) {
  if (was.none() || now.none() || was.ino != now.ino)
    return false;
  return was.fs && now.fs ? was.fs == now.fs : was.dev == now.dev;
}
