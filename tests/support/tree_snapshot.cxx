// A comparable description of a directory tree, and a fixture tree.
#include "tree_snapshot.h"

#include "test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>

namespace {

// FNV-1a digest of a file's content.
std::string digest(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY | O_NOATIME); // reading must not change atime
  // O_NOATIME is refused to a process that neither owns the file nor is privileged; this open
  // still reads it, but may move its access time.
  if (fd < 0)
    fd = open(path.c_str(), O_RDONLY);
  FILE *f = fd >= 0 ? fdopen(fd, "rb") : nullptr;
  // A file that cannot be opened gets this word as its digest, so the walk goes on to the other
  // entries.
  if (!f)
    return "unreadable";
  unsigned long long h = 1469598103934665603ull;
  char buf[65536];
  // The cast keeps bytes above 127 from being sign-extended into the high bits, and the product
  // wraps modulo 2^64, as unsigned arithmetic defines.
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
    for (size_t i = 0; i < n; ++i) h = (h ^ (unsigned char)buf[i]) * 1099511628211ull;
  std::fclose(f);
  char out[20];
  std::snprintf(out, sizeof out, "%016llx", h);
  return out;
}

// Adds the line of rel before those of what it holds. first_names lasts for the whole walk and
// maps a device and inode to the first name met for it.
void walk(const std::string &root, const std::string &rel, std::vector<std::string> *lines,
          std::map<std::pair<dev_t, ino_t>, std::string> *first_names) {
  std::string path = rel == "." ? root : root + "/" + rel;
  struct stat st;
  // lstat describes a link itself, so a dangling one is no error. It also comes before digest, so
  // the line has the access time from before the content is read.
  if (lstat(path.c_str(), &st) != 0)
    throw std::runtime_error("cannot stat " + path);
  char head[256];
  // st_mode includes the type bits: a plain file of mode 0644 is told as mode=100644.
  std::snprintf(head, sizeof head, " mode=%o uid=%u gid=%u mtime=%lld.%09ld", st.st_mode,
                st.st_uid, st.st_gid, (long long)st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  std::string line = rel + head;
  // Links and directories go without an access time, as this walk reads both and could change it.
  if (!S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode))
    line += " atime=" + std::to_string(st.st_atim.tv_sec) + "." + std::to_string(st.st_atim.tv_nsec);
  if (S_ISREG(st.st_mode)) {
    line += " size=" + std::to_string(st.st_size) + " data=" + digest(path);
    // st_blocks counts units of 512 bytes whatever the file system's block size. An empty file is
    // dense, as 0 is not less than 0.
    line += st.st_blocks * 512 < st.st_size ? " sparse" : " dense";
  }
  if (S_ISLNK(st.st_mode)) {
    char target[4096];
    // readlink adds no terminating NUL, so the string takes its length from n; a failure gives an
    // empty target.
    ssize_t n = readlink(path.c_str(), target, sizeof target);
    line += " target=" + std::string(target, n > 0 ? n : 0);
  }
  if (!S_ISDIR(st.st_mode) && st.st_nlink > 1) {
    // emplace leaves an earlier name in place. In the fixture a/linked is met before
    // links/linked-too, so both lines end in links=2 same-as=a/linked, and no inode number, which
    // would differ in a copy, is shown.
    auto first = first_names->emplace(std::make_pair(st.st_dev, st.st_ino), rel).first;
    line += " links=" + std::to_string(st.st_nlink) + " same-as=" + first->second;
  }
  lines->push_back(line);
  if (!S_ISDIR(st.st_mode))
    return;
  // In sorted order, so that hard-link groups are named alike.
  for (auto &name : entries(path)) walk(root, rel == "." ? name : rel + "/" + name, lines, first_names);
}

// Throws at the first failed step, so that no test goes on with a half-built tree.
void check(bool ok, const std::string &what) {
  if (!ok)
    throw std::runtime_error("fixture: cannot " + what);
}

void put(const std::string &path, const std::string &text, mode_t mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // A short write counts as a failure, too.
  check(fd >= 0 && write(fd, text.data(), text.size()) == (ssize_t)text.size() && close(fd) == 0,
        "write " + path);
  // The mode is set last: the umask does not cut what chmod sets, and a write can clear the
  // set-user-ID and set-group-ID bits.
  check(chmod(path.c_str(), mode) == 0, "chmod " + path);
}

// Gives path fixed times: nanoseconds that a copy must keep.
void stamp(const std::string &path, long seconds) {
  struct timespec times[2] = {{seconds, 123456789}, {seconds + 1000, 987654321}};
  // Not following links gives a link its own times, works for a dangling one and leaves the
  // target's alone.
  check(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0, "stamp " + path);
}

} // namespace

std::vector<std::string> tree_snapshot(const std::string &root) {
  std::vector<std::string> lines;
  std::map<std::pair<dev_t, ino_t>, std::string> first_names;
  walk(root, ".", &lines, &first_names);
  return lines;
}

// The order matters: files are made while their directories are still writable, then owners, file
// times, directory modes and directory times are set. The root must not exist yet, or the first
// mkdir throws.
void build_fixture_tree(const std::string &r) {
  check(mkdir(r.c_str(), 0755) == 0, "mkdir " + r);
  for (const char *d : {"/a", "/a/b", "/a/b/c", "/empty", "/ro", "/sticky", "/links"})
    check(mkdir((r + d).c_str(), 0755) == 0, std::string("mkdir ") + d);
  put(r + "/plain.txt", "plain text\n", 0644);
  put(r + "/a/b/c/deep.txt", std::string(100000, 'd'), 0640);
  put(r + "/readonly.txt", "read only\n", 0444);
  put(r + "/setuid", "#!/bin/sh\n", 04755);
  put(r + "/setgid", "#!/bin/sh\n", 02755);
  put(r + "/ro/inside.txt", "in a read-only directory\n", 0400);
  put(r + "/a/linked", "one file, two names\n", 0600);
  check(link((r + "/a/linked").c_str(), (r + "/links/linked-too").c_str()) == 0, "link");
  check(symlink("a/b/c/deep.txt", (r + "/relative-link").c_str()) == 0, "symlink");
  check(symlink("/etc/hostname", (r + "/absolute-link").c_str()) == 0, "symlink");
  check(symlink("nowhere/at/all", (r + "/dangling-link").c_str()) == 0, "symlink");
  check(mkfifo((r + "/fifo").c_str(), 0620) == 0, "mkfifo");
  int fd = open((r + "/sparse").c_str(), O_WRONLY | O_CREAT, 0644);
  // Four bytes at 1 MiB in a file of 3 MiB leave a hole on either side of them.
  check(fd >= 0 && pwrite(fd, "data", 4, 1 << 20) == 4 && ftruncate(fd, 3 << 20) == 0 &&
            close(fd) == 0,
        "write sparse");
  // Only a privileged process may give files away. lchown changes the link itself, not deep.txt,
  // which it points to.
  if (geteuid() == 0)
    check(lchown((r + "/plain.txt").c_str(), 1234, 5678) == 0 &&
              lchown((r + "/relative-link").c_str(), 4321, 8765) == 0,
          "chown");
  // Each entry gets times of its own: plain.txt is read at 1500000007 and modified at 1500001007,
  // and deep.txt follows 7 seconds later.
  long t = 1500000000;
  for (const char *p : {"/plain.txt", "/a/b/c/deep.txt", "/readonly.txt", "/setuid", "/setgid",
                        "/ro/inside.txt", "/a/linked", "/relative-link", "/absolute-link",
                        "/dangling-link", "/fifo", "/sparse"})
    stamp(r + p, t += 7);
  // /ro is closed only now, as without root nothing could be created in it before. chmod also sets
  // the sticky directory's full mode whatever the umask.
  check(chmod((r + "/sticky").c_str(), 01777) == 0 && chmod((r + "/ro").c_str(), 0555) == 0,
        "chmod directories");
  // Directories last, deepest first: filling them changed their times.
  for (const char *d : {"/a/b/c", "/a/b", "/a", "/empty", "/ro", "/sticky", "/links", ""})
    stamp(r + d, t += 11);
}

std::vector<std::string> xattr_snapshot(const std::string &root) {
  std::vector<std::string> lines;
  for (const std::string &line : tree_snapshot(root)) {
    // The path is what comes before the first space, so names in the tree must hold none.
    std::string rel = line.substr(0, line.find(' '));
    std::string path = rel == "." ? root : root + "/" + rel;
    char names[4096];
    // The names come one after another, each ended by a NUL. A failure, or a list longer than the
    // buffer, gives -1 and the entry adds no line.
    ssize_t size = llistxattr(path.c_str(), names, sizeof names);
    for (const char *name = names; size > 0 && name < names + size; name += strlen(name) + 1) {
      char value[4096];
      ssize_t length = lgetxattr(path.c_str(), name, value, sizeof value);
      std::string hex;
      for (ssize_t i = 0; i < length; ++i) {
        char byte[3];
        std::snprintf(byte, sizeof byte, "%02x", (unsigned char)value[i]);
        hex += byte;
      }
      lines.push_back(rel + " " + name + "=" + hex);
    }
  }
  // The order in which a file system lists attributes is not fixed, so sorting makes two trees
  // comparable.
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> payload_snapshot(const std::string &dir) {
  std::vector<std::string> all;
  for (const char *entry : {"_0", "_1", "_2"}) {
    all.push_back(std::string("entry ") + entry);
    // Each part is walked with its own map of names, so a file shared by _0 and _1 is same-as its
    // own name in each; only its link count tells of the other.
    auto part = tree_snapshot(dir + "/" + entry);
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// The two arrays are paired by index, and the snapshots name paths relative to their roots, so the
// result can be compared directly with that of payload_snapshot.
std::vector<std::string> installed_snapshot(const std::string &home) {
  const char *const staged[] = {"_0", "_1", "_2"}, *const installed[] = {"system", "public", "update"};
  std::vector<std::string> all;
  for (int i = 0; i < 3; ++i) {
    all.push_back(std::string("entry ") + staged[i]);
    auto part = tree_snapshot(home + "/" + installed[i]);
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}
