// The benchmark's floor programs: the fewest calls that make the same tree,
// on as many threads or in flight as pays.
#include "floors.h"

#include <dirent.h>
#include <fcntl.h>
#include <liburing.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "fail.h"

namespace {

// The process's umask, read once by setting it.
mode_t process_umask() {
  static mode_t mask = [] {
    mode_t m = umask(0);
    umask(m);
    return m;
  }();
  return mask;
}

// A copy of a tree by a few threads: each takes a directory, copies its
// files, makes its subdirectories and leaves them to whichever thread is
// free; directories get their modes and times at the end, deepest first.
class TwoThreadCopy {
public:
  void run(const std::string &from, const std::string &to) {
    struct stat st;
    check(lstat(from.c_str(), &st) == 0, from);
    make_dir(AT_FDCWD, to, to, st);
    queue_.push_back({from, to});
    std::thread other([this] { work(); });
    work();
    other.join();
    for (auto it = dirs_.rbegin(); it != dirs_.rend(); ++it) finish(it->first, it->second);
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<std::string, std::string>> queue_; // directories to copy
  int busy_ = 0;
  std::vector<std::pair<std::string, struct stat>> dirs_;  // in the order made
  std::map<std::pair<dev_t, ino_t>, std::string> links_; // first copies of linked files

  // Takes directories until none is left and no other thread may add one.
  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return !queue_.empty() || busy_ == 0; });
      if (queue_.empty())
        return;
      auto dir = std::move(queue_.front());
      queue_.pop_front();
      ++busy_;
      lock.unlock();
      copy_dir(dir.first, dir.second);
      lock.lock();
      --busy_;
      changed_.notify_all();
    }
  }

  // Makes a copy of a directory, with its final mode, to finish at the end.
  void make_dir(int dir, const std::string &name, const std::string &path, const struct stat &st) {
    check(mkdirat(dir, name.c_str(), st.st_mode & 07777) == 0, path);
    std::lock_guard<std::mutex> lock(mutex_);
    dirs_.push_back({path, st});
  }

  // Copies the files and links of one directory and hands on its subdirectories.
  void copy_dir(const std::string &from, const std::string &to) {
    int source = open(from.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int copy = open(to.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *stream = fdopendir(dup(source));
    check(source >= 0 && copy >= 0 && stream, from);
    while (dirent *e = readdir(stream)) {
      if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
        continue;
      struct stat st;
      check(fstatat(source, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0, from);
      if (S_ISDIR(st.st_mode)) {
        make_dir(copy, e->d_name, to + "/" + e->d_name, st);
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back({from + "/" + e->d_name, to + "/" + e->d_name});
        changed_.notify_one();
      } else if (S_ISLNK(st.st_mode)) {
        copy_link(source, copy, e->d_name, st);
      } else if (!linked(copy, e->d_name, to, st)) {
        copy_file(source, copy, e->d_name, st);
      }
    }
    closedir(stream);
    close(source);
    close(copy);
  }

  // Links a further name of a file copied already; records a first one.
  bool linked(int copy, const char *name, const std::string &to, const struct stat &st) {
    if (st.st_nlink < 2)
      return false;
    std::lock_guard<std::mutex> lock(mutex_);
    auto first = links_.find({st.st_dev, st.st_ino});
    if (first == links_.end()) { // made here, under the lock, for the others to link
      links_[{st.st_dev, st.st_ino}] = to + "/" + name;
      close(openat(copy, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777));
      return false;
    }
    check(linkat(AT_FDCWD, first->second.c_str(), copy, name, 0) == 0, first->second);
    return true;
  }

  // Copies one regular file: made with its final mode, its data by sendfile.
  static void copy_file(int source, int copy, const char *name, const struct stat &st) {
    int in = openat(source, name, O_RDONLY | O_NOATIME | O_CLOEXEC);
    int out = openat(copy, name, O_WRONLY | O_CREAT | O_CLOEXEC, st.st_mode & 07777);
    check(in >= 0 && out >= 0, name);
    for (off_t at = 0; at < st.st_size;) {
      ssize_t sent = sendfile(out, in, &at, st.st_size - at);
      check(sent > 0, name);
    }
    if (st.st_mode & 07777 & process_umask())
      check(fchmod(out, st.st_mode & 07777) == 0, name);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    check(futimens(out, times) == 0 && close(out) == 0, name);
    close(in);
  }

  // Copies one symbolic link with its times.
  static void copy_link(int source, int copy, const char *name, const struct stat &st) {
    std::vector<char> target(st.st_size + 1);
    ssize_t n = readlinkat(source, name, target.data(), target.size());
    check(n >= 0, name);
    target[n] = 0;
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    check(symlinkat(target.data(), copy, name) == 0 &&
              utimensat(copy, name, times, AT_SYMLINK_NOFOLLOW) == 0,
          name);
  }

  // Gives a copied directory its mode, where the umask took some, and times.
  static void finish(const std::string &path, const struct stat &st) {
    if (st.st_mode & 07777 & process_umask())
      check(chmod(path.c_str(), st.st_mode & 07777) == 0, path);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    check(utimensat(AT_FDCWD, path.c_str(), times, 0) == 0, path);
  }
};

// A copy of a tree by two threads that split its top directory: each takes
// every other entry there and copies it alone, depth first.
class SplitCopy {
public:
  void run(const std::string &from, const std::string &to) {
    int source = open(from.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    check(source >= 0 && fstat(source, &st) == 0 && mkdir(to.c_str(), st.st_mode & 07777) == 0,
          to);
    int copy = open(to.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(copy >= 0, to);
    std::vector<std::string> names = listed(source, from);
    std::thread other([&] { Share(1).copy(source, copy, names, to); });
    Share(0).copy(source, copy, names, to);
    other.join();
    finish_dir(copy, to, st);
    close(source);
    close(copy);
  }

private:
  // The names in an open directory but for "." and "..".
  static std::vector<std::string> listed(int dir, const std::string &path) {
    DIR *stream = fdopendir(dup(dir));
    check(stream, path);
    std::vector<std::string> names;
    while (dirent *e = readdir(stream))
      if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
        names.push_back(e->d_name);
    closedir(stream);
    return names;
  }

  // Gives a copied directory its mode, where the umask took some, and times.
  static void finish_dir(int dir, const std::string &path, const struct stat &st) {
    if (st.st_mode & 07777 & process_umask())
      check(fchmod(dir, st.st_mode & 07777) == 0, path);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    check(futimens(dir, times) == 0, path);
  }

  // One thread's share: every other name of the top, from first on.
  class Share {
  public:
    explicit Share(size_t first) : first_(first) {}

    void copy(int source, int copy, const std::vector<std::string> &names, const std::string &to) {
      for (size_t i = first_; i < names.size(); i += 2) entry(source, copy, names[i].c_str(), to);
    }

  private:
    size_t first_;
    std::map<std::pair<dev_t, ino_t>, std::string> links_; // first copies of linked files

    // Copies the entry name of source into copy, whose path is to.
    void entry(int source, int copy, const char *name, const std::string &to) {
      struct stat st;
      check(fstatat(source, name, &st, AT_SYMLINK_NOFOLLOW) == 0, name);
      if (S_ISDIR(st.st_mode))
        return dir(source, copy, name, to + "/" + name, st);
      if (S_ISLNK(st.st_mode))
        return link_copy(source, copy, name, st);
      if (st.st_nlink > 1) {
        auto first = links_.emplace(std::make_pair(st.st_dev, st.st_ino), to + "/" + name);
        if (!first.second) {
          check(linkat(AT_FDCWD, first.first->second.c_str(), copy, name, 0) == 0, name);
          return;
        }
      }
      file(source, copy, name, st);
    }

    void dir(int source, int copy, const char *name, const std::string &path,
             const struct stat &st) {
      check(mkdirat(copy, name, st.st_mode & 07777) == 0, path);
      int in = openat(source, name, O_RDONLY | O_DIRECTORY | O_NOATIME | O_CLOEXEC);
      int out = openat(copy, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      check(in >= 0 && out >= 0, path);
      for (const std::string &inner : listed(in, path)) entry(in, out, inner.c_str(), path);
      finish_dir(out, path, st);
      close(out);
      close(in);
    }

    static void file(int source, int copy, const char *name, const struct stat &st) {
      int in = openat(source, name, O_RDONLY | O_NOATIME | O_CLOEXEC);
      int out = openat(copy, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
      check(in >= 0 && out >= 0, name);
      for (off_t at = 0; at < st.st_size;)
        check(sendfile(out, in, &at, st.st_size - at) > 0, name);
      if (st.st_mode & 07777 & process_umask())
        check(fchmod(out, st.st_mode & 07777) == 0, name);
      struct timespec times[2] = {st.st_atim, st.st_mtim};
      check(futimens(out, times) == 0 && close(out) == 0, name);
      close(in);
    }

    static void link_copy(int source, int copy, const char *name, const struct stat &st) {
      std::vector<char> target(st.st_size + 1);
      ssize_t n = readlinkat(source, name, target.data(), target.size());
      check(n >= 0, name);
      target[n] = 0;
      struct timespec times[2] = {st.st_atim, st.st_mtim};
      check(symlinkat(target.data(), copy, name) == 0 &&
                utimensat(copy, name, times, AT_SYMLINK_NOFOLLOW) == 0,
            name);
    }
  };
};

// A tree read whole before anything goes: its files by directory and name,
// and its directories, each after the one holding it; every directory stays
// open until the end.
struct Listing {
  std::vector<std::pair<int, std::string>> files, dirs; // dirs[0]: the top
  std::vector<int> fds;
  struct rlimit limit; // the process's own, restored at the end

  // Reads the tree at path, directory by directory.
  explicit Listing(const std::string &path) {
    getrlimit(RLIMIT_NOFILE, &limit);
    struct rlimit raised = {limit.rlim_max, limit.rlim_max};
    setrlimit(RLIMIT_NOFILE, &raised);
    dirs.push_back({AT_FDCWD, path});
    for (size_t i = 0; i < dirs.size(); ++i) {
      int fd = openat(dirs[i].first, dirs[i].second.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      DIR *stream = fdopendir(dup(fd));
      check(fd >= 0 && stream, dirs[i].second);
      fds.push_back(fd);
      while (dirent *e = readdir(stream)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
          continue;
        (e->d_type == DT_DIR ? dirs : files).push_back({fd, e->d_name});
      }
      closedir(stream);
    }
  }

  // Removes the directories, deepest first, and closes them.
  void remove_dirs() {
    for (size_t i = dirs.size(); i-- > 0;)
      check(unlinkat(dirs[i].first, dirs[i].second.c_str(), AT_REMOVEDIR) == 0, dirs[i].second);
    for (int fd : fds) close(fd);
    setrlimit(RLIMIT_NOFILE, &limit);
  }
};

// Removes the directory name of dir with all it holds, each entry as read.
void remove_plain_at(int dir, const char *name) {
  int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR *stream = fdopendir(fd);
  check(stream, name);
  while (dirent *e = readdir(stream)) {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
      continue;
    if (e->d_type == DT_DIR)
      remove_plain_at(fd, e->d_name);
    else
      check(unlinkat(fd, e->d_name, 0) == 0, e->d_name);
  }
  closedir(stream);
  check(unlinkat(dir, name, AT_REMOVEDIR) == 0, name);
}

} // namespace

void floor_copy(const std::string &from, const std::string &to) { TwoThreadCopy().run(from, to); }

void floor_copy_split(const std::string &from, const std::string &to) { SplitCopy().run(from, to); }

void floor_remove_threads(const std::string &path) {
  Listing tree(path);
  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 64; ++i)
    threads.emplace_back([&] {
      for (size_t f; (f = next++) < tree.files.size();)
        check(unlinkat(tree.files[f].first, tree.files[f].second.c_str(), 0) == 0,
              tree.files[f].second);
    });
  for (std::thread &t : threads) t.join();
  tree.remove_dirs();
}

void floor_remove_uring(const std::string &path) {
  Listing tree(path);
  const unsigned depth = 64;
  io_uring ring;
  check(io_uring_queue_init(depth, &ring, 0) == 0, "io_uring");
  unsigned workers[2] = {depth, depth};
  io_uring_register_iowq_max_workers(&ring, workers);
  size_t next = 0, in_flight = 0;
  while (next < tree.files.size() || in_flight > 0) {
    for (; next < tree.files.size() && in_flight < depth; ++next, ++in_flight)
      io_uring_prep_unlinkat(io_uring_get_sqe(&ring), tree.files[next].first,
                             tree.files[next].second.c_str(), 0);
    io_uring_submit_and_wait(&ring, 1);
    io_uring_cqe *cqe;
    unsigned head, seen = 0;
    io_uring_for_each_cqe(&ring, head, cqe) {
      errno = -cqe->res;
      check(cqe->res == 0, "unlink through io_uring");
      ++seen;
    }
    io_uring_cq_advance(&ring, seen);
    in_flight -= seen;
  }
  io_uring_queue_exit(&ring);
  tree.remove_dirs();
}

void floor_remove_plain(const std::string &path) { remove_plain_at(AT_FDCWD, path.c_str()); }

void floor_write_launcher(const std::string &path, const std::string &text, bool flush) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  check(fd >= 0 && write(fd, text.data(), text.size()) == ssize_t(text.size()) &&
            fchmod(fd, 0755) == 0 && (!flush || fsync(fd) == 0) && close(fd) == 0,
        path);
}

namespace {

// fsyncs of the directory path, or syncfs of its file system.
void flush_at(const std::string &path, int (*flush)(int)) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  check(fd >= 0 && flush(fd) == 0 && close(fd) == 0, path);
}

} // namespace

void floor_install(const std::string &work, const std::string &home, const std::string &launcher,
                   void (*remove)(const std::string &path), bool flush) {
  const char *staged[3] = {"_0", "_1", "_2"}, *destination[3] = {"system", "public", "update"};
  size_t slash = home.rfind('/');
  std::string parent = home.substr(0, slash), fresh = parent + "/." + home.substr(slash + 1) +
                                                      ".installing";
  struct stat here, there;
  check(stat(work.c_str(), &here) == 0 && stat(parent.c_str(), &there) == 0, work);
  bool across = here.st_dev != there.st_dev;
  check(mkdir(fresh.c_str(), 0777) == 0, fresh);
  for (int i = 0; i < 3; ++i) {
    std::string from = work + "/" + staged[i], to = fresh + "/" + destination[i];
    if (across)
      floor_copy(from, to);
    else
      check(rename(from.c_str(), to.c_str()) == 0, from);
  }
  floor_write_launcher(fresh + "/k", launcher, flush && !across);
  if (flush) {
    if (across)
      flush_at(fresh, syncfs);
    flush_at(fresh, fsync);
    if (!across)
      flush_at(work, fsync);
  }
  check(renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, home.c_str(), RENAME_EXCHANGE) == 0, home);
  if (flush)
    flush_at(parent, fsync);
  for (int i = 0; across && i < 3; ++i) remove(work + "/" + staged[i]);
  remove(fresh); // the old home
}
