// Which entry a journal means, across mounts on other device numbers.
#include "lasting_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstring>

#include "fd.h"

namespace {

// The id of the file system of the open entry fd; 0 where it has none.
uint64_t file_system_id(int fd) {
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0)
    return 0;
  uint32_t halves[2];
  std::memcpy(halves, &fs.f_fsid, sizeof halves);
  return uint64_t(halves[0]) << 32 | halves[1];
}

} // namespace

Lasting_Identity lasting_identity(int fd) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0)
    return {};
  return Lasting_Identity{file_system_id(fd), uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

Lasting_Identity lasting_identity_at(int dir, const char *name) {
  struct stat st, in;
  if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || fstat(dir, &in) != 0)
    return {};
  // An entry on its directory's file system needs no descriptor of its own,
  // so that it is told however few descriptors are left.
  if (st.st_dev == in.st_dev)
    return Lasting_Identity{file_system_id(dir), uint64_t(st.st_dev), uint64_t(st.st_ino)};
  Fd entry(openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  Lasting_Identity id = lasting_identity(entry.fd);
  return id.none() ? Lasting_Identity{0, uint64_t(st.st_dev), uint64_t(st.st_ino)} : id;
}

bool same_entry(const Lasting_Identity &was, const Lasting_Identity &now) {
  if (was.none() || now.none() || was.ino != now.ino)
    return false;
  return was.fs && now.fs ? was.fs == now.fs : was.dev == now.dev;
}
