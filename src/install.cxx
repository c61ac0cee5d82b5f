// The file-system steps of an installation, undone where they fail.
#include "install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "launcher.h"
#include "preflight.h"
#include "remove.h"
#include "tree.h"

namespace {

std::string reason(const std::string &path, int error = errno) {
  return path + ": " + std::strerror(error);
}

// Says what failed; always false.
bool fail(std::string *failure, const std::string &what) {
  *failure = what;
  return false;
}

// Writes the whole launcher script to path with mode 755.
bool write_launcher(const std::string &path, const std::string &text, std::string *why) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0)
    return fail(why, reason(path));
  for (size_t done = 0; done < text.size();) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      fail(why, reason(path));
      close(fd);
      return false;
    }
    done += n;
  }
  if (close(fd) != 0 || chmod(path.c_str(), 0755) != 0)
    return fail(why, reason(path));
  return true;
}

// Tells progress that a step begins.
void tell(const Progress &progress, const std::string &what, const std::string &path) {
  if (progress.step)
    progress.step(what, path);
}

// Whether moving the staged entry into home is more than a rename: it lies
// on another file system than the home's parent.
bool crosses_devices(const char *entry, const std::string &home) {
  struct stat staged, parent;
  return lstat(entry, &staged) == 0 && stat(split_path(home).first.c_str(), &parent) == 0 &&
         staged.st_dev != parent.st_dev;
}

// The whole work: removing what is at home, and moving each staged entry
// that crosses file systems. A rename costs nothing worth counting.
uint64_t installation_work(const std::string &home) {
  uint64_t work = tree_work(home, false);
  for (const char *entry : kStaged)
    if (crosses_devices(entry, home))
      work += tree_work(entry, true);
  return work;
}

// Says what the user may delete after a move whose copy is whole but whose
// source could not be removed in full; "" when there is no such leftover.
std::string leftover_note(std::string leftover) {
  if (leftover.empty())
    return "";
  if (leftover[0] != '/')
    if (char *cwd = getcwd(nullptr, 0)) {
      leftover = std::string(cwd) + "/" + leftover;
      std::free(cwd);
    }
  return "\n" + leftover + " is what remains of the source after it was copied whole; you may "
         "delete it.";
}

// Moves the first count staged entries back from home into the working directory.
std::string move_back(const std::string &home, int count, const Progress &progress) {
  if (count > 0)
    tell(progress, "Moving the payload back", home);
  std::string trouble;
  for (int i = count - 1; i >= 0; --i) {
    std::string why, leftover;
    if (!move_tree(home + "/" + kDestinations[i], kStaged[i], &why, progress.advance, &leftover))
      trouble += "\nMoving it back failed too: " + why + "." + leftover_note(leftover);
  }
  return trouble;
}

} // namespace

bool install_payload(const std::string &home, std::string *failure, const Progress &progress) {
  if (progress.begin)
    progress.begin(installation_work(home));
  std::string why;
  tell(progress, "Removing the old home", home);
  if (!remove_tree(home, &why, progress.advance))
    return fail(failure, "Removing " + home + " failed: " + why + ".");
  if (mkdir(home.c_str(), 0777) != 0)
    return fail(failure, "Creating " + reason(home) + ".");
  for (int i = 0; i < 3; ++i) {
    std::string to = home + "/" + kDestinations[i], leftover;
    tell(progress, "Moving " + std::string(kStaged[i]) + " to " + kDestinations[i], to);
    if (!move_tree(kStaged[i], to, &why, progress.advance, &leftover)) // a whole copy goes back too
      return fail(failure, "Moving " + std::string(kStaged[i]) + " to " + to + " failed: " + why +
                               "." + leftover_note(leftover) +
                               move_back(home, leftover.empty() ? i : i + 1, progress));
  }
  std::string script = home + "/k";
  tell(progress, "Writing the launcher", script);
  if (!write_launcher(script, launcher_script(home, home + "/update"), &why)) {
    unlink(script.c_str());
    return fail(failure, "Writing " + why + "." + move_back(home, 3, progress));
  }
  return true;
}
