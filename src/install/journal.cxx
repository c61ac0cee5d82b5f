// The record an installation keeps inside the new home it makes.
#include "journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "fd.h"
#include "write_whole.h"

// Turns the facts of an installation into two files in a given directory and reads them back: a
// text journal of identities and names, and a binary file of marks. The journal is built in one
// string, written under a partial name and renamed into place, while the marks go straight under
// their final name. Both readers go through read_small and take a file only if its length and
// layout match exactly. Each text line must therefore be read in the order it was written. Callers
// get false for a missing file and a malformed one alike.
const char *const kJournalName = ".korvelin-journal";
const char *const kPartialJournalName = ".korvelin-journal.partial";
const char *const kHeldName = ".korvelin-journal.held";

namespace {

const char *const kFirstLine = "korvelin installation journal 2";
const char kHeldMagic[8] = {'k', 'v', 'h', 'e', 'l', 'd', '0', '1'};
const int kHeldLists = kPayloadSize + 1; // the copies', then the old home's

// Hex keeps a name on one line even if it holds a line feed: "a\n" becomes "610a". An empty name
// becomes "-", which hex digits can't produce, so unhex can tell it apart.
std::string hex(const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char c : bytes)
    text += {digits[c >> 4], digits[c & 15]};
  return text.empty() ? "-" : text;
}

// Gives -1 for anything but a digit or a lower-case a to f, the only letters hex writes.
int digit(char c) {
  return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// On false, bytes may hold the part decoded so far.
bool unhex(const std::string &text, std::string *bytes) {
  bytes->clear();
  if (text == "-")
    return true;
  if (text.empty() || text.size() % 2)
    return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    int high = digit(text[i]), low = digit(text[i + 1]);
    if (high < 0 || low < 0)
      return false;
    *bytes += char(high << 4 | low);
  }
  return true;
}

// The buffer must fit the longest word and three 20-digit numbers: "renamed" needs 7 + 3 * 21 + 1
// = 71 characters and the terminator.
std::string line_of(const char *what, const Lasting_Identity &id) {
  char text[96];
  std::snprintf(text, sizeof text, "%s %" PRIu64 " %" PRIu64 " %" PRIu64 "\n", what, id.fs,
                id.dev, id.ino);
  return text;
}

// The order of lines here is the order in which read_journal asks for them; change both together,
// and kFirstLine with them, so that journals of another layout are refused.
std::string text_of(const Journal &j) {
  std::string text = std::string(kFirstLine) + "\n" + line_of("parent", j.parent) +
                     line_of("cwd", j.cwd) + line_of("new", j.fresh) + line_of("old", j.old);
  for (const Journal_Entry &entry : j.entries)
    text += line_of("renamed", entry.renamed) + line_of("copied", entry.copied);
  return text + "home " + hex(j.home_name) + "\ncwd-path " + hex(j.cwd_path) + "\nend\n";
}

// The journal's text read line by line, each line checked as it is taken.
struct Reader {
  const std::string &text;
  size_t at = 0;
  // Cleared by the first bad line and not set again by the methods below, so a caller can read
  // many lines and check once at the end.
  bool whole = true;

  // The next line, without its line feed; a line without one is no line.
  std::string line() {
    size_t end = text.find('\n', at);
    if (end == std::string::npos)
      return whole = false, "";
    std::string taken = text.substr(at, end - at);
    at = end + 1;
    return taken;
  }
  // The next line, which must be the word what, a space and a value.
  std::string value(const char *what) {
    std::string taken = line(), word = std::string(what) + " ";
    if (taken.compare(0, word.size(), word) != 0)
      return whole = false, "";
    return taken.substr(word.size());
  }
  // The next line, an identity named what.
  Lasting_Identity identity(const char *what) {
    std::string taken = value(what);
    // Exactly three numbers must fill the value. For "5 7", from stops on the terminator, the
    // third strtoull takes nothing and whole is cleared; for "5 7 9 1", the check after the loop
    // finds the "1" left over.
    uint64_t parts[3];
    const char *from = taken.c_str();
    for (uint64_t &part : parts) {
      char *end;
      // strtoull reports overflow only through errno, which it doesn't reset on success.
      errno = 0;
      part = std::strtoull(from, &end, 10);
      if (end == from || errno || (*end != ' ' && *end != '\0') || *from == '-')
        whole = false;
      from = *end ? end + 1 : end;
    }
    if (*from)
      whole = false;
    return Lasting_Identity{parts[0], parts[1], parts[2]};
  }
};

// The default argument reads errno at the point of the call, before the caller's return destroys
// its locals.
bool fail(std::string *why, int error = errno) {
  *why = std::strerror(error);
  return false;
}

// The whole of the small regular file name of the open directory dir, of
// at most most bytes; false where it cannot be read, or is larger.
bool read_small(int dir, const char *name, size_t most, std::string *text, struct stat *st) {
  // O_NONBLOCK keeps the open from waiting on a FIFO of that name, which S_ISREG then refuses;
  // O_NOFOLLOW refuses a symbolic link.
  Fd fd(openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.fd < 0 || fstat(fd.fd, st) != 0 || !S_ISREG(st->st_mode) || size_t(st->st_size) > most)
    return false;
  text->resize(size_t(st->st_size));
  for (size_t done = 0; done < text->size();) {
    ssize_t n = read(fd.fd, &(*text)[done], text->size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    // An end of file here means the file shrank after fstat, so what was read isn't whole.
    if (n <= 0)
      return false;
    done += size_t(n);
  }
  return true;
}

} // namespace

bool write_journal(int dir, const Journal &journal, std::string *why) {
  std::string text = text_of(journal);
  Fd fd(openat(dir, kPartialJournalName, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  // The contents must be on disk before the rename, or a crash could leave the final name on an
  // incomplete journal.
  if (fd.fd < 0 || !write_whole(fd.fd, text.data(), text.size()) || fdatasync(fd.fd) != 0)
    return fail(why);
  // The rename replaces an earlier journal in one step; fsync of the directory makes the new name
  // last.
  if (renameat(dir, kPartialJournalName, dir, kJournalName) != 0 || fsync(dir) != 0)
    return fail(why);
  return true;
}

bool read_journal(int dir, Journal *journal) {
  std::string text;
  struct stat st;
  if (!read_small(dir, kJournalName, 65536, &text, &st))
    return false;
  Reader in{text};
  Journal j;
  in.whole = in.line() == kFirstLine;
  j.parent = in.identity("parent");
  j.cwd = in.identity("cwd");
  j.fresh = in.identity("new");
  j.old = in.identity("old");
  for (Journal_Entry &entry : j.entries) {
    entry.renamed = in.identity("renamed");
    entry.copied = in.identity("copied");
  }
  bool names = unhex(in.value("home"), &j.home_name) && unhex(in.value("cwd-path"), &j.cwd_path);
  // Nothing may follow the "end" line. The caller's journal is assigned only past this check, so a
  // failed read leaves it as it was.
  if (!(in.whole && names && in.line() == "end" && in.whole && in.at == text.size()))
    return false;
  j.written = st.st_mtim;
  *journal = j;
  return true;
}

// The layout is the magic, one 64-bit count for each list, then the marks of the lists in the same
// order, all in the machine's own byte order.
bool write_held(int dir, const Copied *const (&copies)[kPayloadSize], const Copied &old_home,
                std::string *why) {
  static const std::vector<uint64_t> kNone;
  auto marks = [&](int i) -> const std::vector<uint64_t> & {
    return i == kPayloadSize ? old_home.marks : copies[i] ? copies[i]->marks : kNone;
  };
  std::string data(kHeldMagic, sizeof kHeldMagic);
  for (int i = 0; i < kHeldLists; ++i) {
    uint64_t count = marks(i).size();
    data.append(reinterpret_cast<const char *>(&count), sizeof count);
  }
  for (int i = 0; i < kHeldLists; ++i)
    if (!marks(i).empty())
      data.append(reinterpret_cast<const char *>(marks(i).data()),
                  marks(i).size() * sizeof(uint64_t));
  // O_EXCL makes this fail where the name already exists, unlike write_journal, which replaces.
  Fd fd(openat(dir, kHeldName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  // The exchange takes the descriptor out of fd before closing it, so that close's result can be
  // checked without a second close later.
  if (fd.fd < 0 || !write_whole(fd.fd, data.data(), data.size()) || fdatasync(fd.fd) != 0 ||
      close(std::exchange(fd.fd, -1)) != 0 || fsync(dir) != 0)
    return fail(why);
  return true;
}

bool read_held(int dir, Held *held) {
  std::string data;
  struct stat st;
  uint64_t counts[kHeldLists], total = 0;
  if (!read_small(dir, kHeldName, size_t(1) << 34, &data, &st) ||
      data.size() < sizeof kHeldMagic + sizeof counts ||
      data.compare(0, sizeof kHeldMagic, kHeldMagic, sizeof kHeldMagic) != 0)
    return false;
  std::memcpy(counts, data.data() + sizeof kHeldMagic, sizeof counts);
  for (uint64_t count : counts) {
    // Bounding each count by the file's size keeps the sum and its product by eight from wrapping
    // round to a size that seems to match.
    if (count > data.size())
      return false;
    total += count;
  }
  size_t at = sizeof kHeldMagic + sizeof counts;
  // Counts adding up to 3 need exactly 24 bytes after the header; a file cut short or with bytes
  // added is refused before held is touched.
  if (at + total * sizeof(uint64_t) != data.size())
    return false;
  for (int i = 0; i < kHeldLists; ++i) {
    Copied &into = i == kPayloadSize ? held->old_home : held->copies[i];
    into.marks.resize(counts[i]);
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (counts[i])
      std::memcpy(into.marks.data(), data.data() + at, counts[i] * sizeof(uint64_t));
    at += counts[i] * sizeof(uint64_t);
  }
  return true;
}
