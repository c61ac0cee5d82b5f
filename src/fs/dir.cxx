// Reading the entries of an open directory.
#include "dir.h"

#include <unistd.h>

#include <atomic>

namespace {

// One pulse serves all threads that list; being atomic, it may be set meanwhile.
std::atomic<Listing_Pulse> pulse{nullptr};

} // namespace

void set_listing_pulse(Listing_Pulse told) {
  pulse.store(told, std::memory_order_relaxed);
}

void listing_pulse() {
  if (Listing_Pulse told = pulse.load(std::memory_order_relaxed))
    told();
}

DIR *open_stream(int dir) {
  // closedir ends the duplicate and leaves dir open, but both share one read position.
  int copy = dup(dir);
  if (copy < 0)
    return nullptr;
  DIR *stream = fdopendir(copy);
  if (!stream) {
    // close may overwrite errno, which list_dir returns.
    int error = errno;
    close(copy);
    errno = error;
  }
  return stream;
}

int read_names(int dir, std::vector<std::string> *names) {
  return list_dir(dir, [names](const char *name, unsigned char) {
    names->push_back(name);
    return true;
  });
}
