// What the refusal of a staged payload that is not whole tells the user:
// where the whole copy of a missing entry is, and what earlier installations
// left behind.
#include "recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "dir.h"
#include "fd.h"
#include "layout.h"
#include "move.h"

namespace {

// Whether the open directory dir (none when negative) has an entry name.
bool has(int dir, const std::string &name) {
  struct stat st;
  return dir >= 0 && fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// What moves left of entry in the open directory dir (none when negative),
// whose path is path: each path, sorted, with what its move recorded. An
// entry of a leftover's name that no move recorded is another's, left out.
std::vector<std::pair<std::string, Recorded>> leftovers(int dir, const std::string &path,
                                                        const std::string &entry) {
  std::vector<std::pair<std::string, Recorded>> found;
  if (dir < 0)
    return found;
  lseek(dir, 0, SEEK_SET); // the directory is read once for each entry
  list_dir(dir, [&](const char *name, unsigned char) {
    if (Recorded kind = is_move_leftover(name, entry) ? move_record(dir, name) : Recorded::kNothing;
        kind != Recorded::kNothing)
      found.emplace_back(path + "/" + name, kind);
    return true;
  });
  std::sort(found.begin(), found.end());
  return found;
}

// The paths, one after another, separated by commas.
std::string listed(const std::vector<std::string> &paths) {
  std::string text;
  for (const std::string &path : paths)
    text += (text.empty() ? "" : ", ") + path;
  return text;
}

} // namespace

std::string recovery_note(const std::string &cwd, const std::string &home) {
  Fd here(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  Fd in_home(open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string note;
  std::vector<std::string> spare, only, removing, uncopied;
  for (const Payload_Entry &entry : kPayload) {
    bool staged =
        has(here.fd, entry.staged) && move_record(here.fd, entry.staged) == Recorded::kNothing;
    bool moved = has(in_home.fd, entry.destination);
    std::string destination = home + "/" + entry.destination;
    if (!staged && moved)
      note += "\nThe whole " + std::string(entry.staged) + " is " + destination +
              ", where an earlier installation moved it; to install again, move it back to " +
              cwd + "/" + entry.staged + ".";
    std::vector<std::string> &into = staged || moved ? spare : only;
    for (auto found : {leftovers(here.fd, cwd, entry.staged),
                       leftovers(in_home.fd, home, entry.destination)})
      for (const auto &[left, kind] : found)
        (kind == Recorded::kSpare ? into : kind == Recorded::kRemoving ? removing : uncopied)
            .push_back(left);
  }
  if (!spare.empty())
    note += "\nThese leftovers of earlier installations are not needed, since a whole copy is "
            "elsewhere; you may delete them: " + listed(spare) + ".";
  if (!only.empty())
    note += "\nThese leftovers of earlier installations may be all that is left of the rest, "
            "perhaps not whole; keep them: " + listed(only) + ".";
  if (!removing.empty())
    note += "\nThese leftovers of earlier installations were being removed when their "
            "installation stopped, and may hold what was added to the payload while it was "
            "copied; look through them before you delete them: " + listed(removing) + ".";
  if (!uncopied.empty())
    note += "\nThese leftovers of earlier installations hold what was added to the payload while "
            "it was copied, which no copy has; keep them: " + listed(uncopied) + ".";
  return note;
}
