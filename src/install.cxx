// The file-system steps of an installation, undone where they fail.
#include "install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "launcher.h"
#include "preflight.h"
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

// Moves the first count staged entries back from home into the working directory.
std::string move_back(const std::string &home, int count) {
  std::string trouble;
  for (int i = count - 1; i >= 0; --i) {
    std::string why;
    if (!move_tree(home + "/" + kDestinations[i], kStaged[i], &why))
      trouble += "\nMoving it back failed too: " + why + ".";
  }
  return trouble;
}

} // namespace

bool install_payload(const std::string &home, std::string *failure) {
  std::string why;
  if (!remove_tree(home, &why))
    return fail(failure, "Removing " + home + " failed: " + why + ".");
  if (mkdir(home.c_str(), 0777) != 0)
    return fail(failure, "Creating " + reason(home) + ".");
  for (int i = 0; i < 3; ++i) {
    std::string to = home + "/" + kDestinations[i];
    if (!move_tree(kStaged[i], to, &why))
      return fail(failure, "Moving " + std::string(kStaged[i]) + " to " + to + " failed: " + why +
                               "." + move_back(home, i));
  }
  std::string script = home + "/k";
  if (!write_launcher(script, launcher_script(home, home + "/update"), &why)) {
    unlink(script.c_str());
    return fail(failure, "Writing " + why + "." + move_back(home, 3));
  }
  return true;
}
