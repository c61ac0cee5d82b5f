// What an installation would delete at its home, told before it starts.
#include "home_contents.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <vector>

#include "dir.h"
#include "fd.h"
#include "layout.h"
#include "path.h"

namespace {

// What the open directory dir holds: its entries counted as they are read,
// and the first few kept, enough to tell an earlier installation. A listing
// that fails part way counts what it read, and is no earlier installation.
Home_Contents directory_contents(const Fd &dir) {
  long count = 0;
  std::vector<Home_Entry> first;
  int error = list_dir(dir.fd, [&](const char *name, unsigned char type) {
    if (++count <= long(kEarlierInstallationEntries))
      first.push_back({name, is_regular_file(dir.fd, name, type)});
    return true;
  });
  if (error != 0 && count == 0)
    return {Home_Contents::kEntries, -1};
  if (count == 0)
    return {Home_Contents::kNothing, 0};
  if (error == 0 && count <= long(kEarlierInstallationEntries) && is_earlier_installation(first))
    return {Home_Contents::kEarlierInstallation, 0};
  return {Home_Contents::kEntries, count};
}

// What a symbolic link named name in the open directory dir leads to.
Home_Contents link_contents(int dir, const char *name) {
  struct stat target;
  if (fstatat(dir, name, &target, 0) != 0)
    return {Home_Contents::kLinkToNothing, 0};
  return {S_ISDIR(target.st_mode) ? Home_Contents::kLinkToDirectory : Home_Contents::kLinkToOther,
          0};
}

} // namespace

// Finds the entry in its parent, as split_path names them; a last name of
// "." or ".." leads elsewhere, and is looked at as the path leads.
Home_Contents home_contents(const std::string &home) {
  auto [parent, name] = split_path(home);
  bool elsewhere = name.empty() || name == "." || name == "..";
  Fd dir(open(elsewhere ? home.c_str() : parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const char *entry = elsewhere ? "." : name.c_str();
  struct stat st;
  if (dir.fd < 0 || fstatat(dir.fd, entry, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return {Home_Contents::kNothing, 0};
  if (S_ISLNK(st.st_mode))
    return link_contents(dir.fd, entry);
  if (!S_ISDIR(st.st_mode))
    return {Home_Contents::kNotDirectory, 0};
  Fd opened(openat(dir.fd, entry, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (opened.fd < 0)
    return {Home_Contents::kEntries, -1};
  return directory_contents(opened);
}
