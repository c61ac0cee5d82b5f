// The record an installation keeps inside the new home it makes.
#include "journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "fd.h"

const char *const kJournalName = ".korvelin-journal";

namespace {

const char *const kFirstLine = "korvelin installation journal 1";
const char *const kPartial = ".korvelin-journal.partial";

std::string hex(const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char c : bytes)
    text += {digits[c >> 4], digits[c & 15]};
  return text.empty() ? "-" : text;
}

bool unhex(const std::string &text, std::string *bytes) {
  bytes->clear();
  if (text == "-")
    return true;
  if (text.size() % 2)
    return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    unsigned value;
    if (std::sscanf(text.c_str() + i, "%2x", &value) != 1)
      return false;
    *bytes += char(value);
  }
  return true;
}

std::string text_of(const Journal &j) {
  std::ostringstream out;
  auto id = [&out](const char *what, const Identity &i) {
    out << what << ' ' << i.first << ' ' << i.second << '\n';
  };
  out << kFirstLine << '\n';
  id("parent", j.parent);
  id("cwd", j.cwd);
  id("new", j.fresh);
  id("old", j.old);
  for (const Identity &renamed : j.renamed)
    id("renamed", renamed);
  out << "home " << hex(j.home_name) << "\ncwd-path " << hex(j.cwd_path) << "\nend\n";
  return out.str();
}

bool fail(std::string *why, const std::string &what, int error = errno) {
  *why = what + ": " + std::strerror(error);
  return false;
}

} // namespace

bool write_journal(int dir, const Journal &journal, std::string *why) {
  std::string text = text_of(journal);
  Fd fd(openat(dir, kPartial, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.fd < 0)
    return fail(why, "Writing the installation's journal");
  for (size_t done = 0; done < text.size();) {
    ssize_t n = write(fd.fd, text.data() + done, text.size() - done);
    if (n < 0)
      return fail(why, "Writing the installation's journal");
    done += n;
  }
  if (fdatasync(fd.fd) != 0)
    return fail(why, "Writing the installation's journal to disk");
  if (renameat(dir, kPartial, dir, kJournalName) != 0 || fsync(dir) != 0)
    return fail(why, "Recording the installation's journal");
  return true;
}

bool read_journal(int dir, Journal *journal) {
  Fd fd(openat(dir, kJournalName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.fd < 0)
    return false;
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd.fd, buffer, sizeof buffer)) > 0 && text.size() < 65536;)
    text.append(buffer, n);
  std::istringstream in(text);
  std::string line, word, home, cwd;
  Journal j;
  auto id = [&in, &word](const char *what, Identity *i) {
    return in >> word >> i->first >> i->second && word == what;
  };
  bool whole = std::getline(in, line) && line == kFirstLine && id("parent", &j.parent) &&
               id("cwd", &j.cwd) && id("new", &j.fresh) && id("old", &j.old);
  for (Identity &renamed : j.renamed)
    whole = whole && id("renamed", &renamed);
  whole = whole && in >> word >> home && word == "home" && in >> word >> cwd &&
          word == "cwd-path" && in >> word && word == "end" && unhex(home, &j.home_name) &&
          unhex(cwd, &j.cwd_path);
  if (whole)
    *journal = j;
  return whole;
}
