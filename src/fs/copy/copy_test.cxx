// Copies across file systems as a move makes them: attributes and modes as mv
// keeps them, files that grow or are replaced while copied, holes, small
// files many at once or one at a time, the messages of a failed copy, and
// the copy on several threads.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <ftw.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

#include "copy.h"
#include "copy_threads.h"
#include "links.h"
#include "move.h"
#include "progress.h"
#include "remove.h"
#include "ring.h"
#include "test_support.h"
#include "tree_snapshot.h"
#include "trees.h"

namespace {

// Builds the same tree at each of roots with extended attributes: a user and
// a trusted one, an access ACL that denies the group, a default ACL, and a
// file capability.
void build_attribute_tree(const std::vector<std::string> &roots) {
  for (const std::string &root : roots) {
    mkdir(root.c_str(), 0755);
    write_file(root + "/noted", "noted\n");
    ASSERT_EQ(setxattr((root + "/noted").c_str(), "user.note", "hello", 5, 0), 0);
    ASSERT_EQ(setxattr((root + "/noted").c_str(), "trusted.mark", "t", 1, 0), 0);
    write_file(root + "/acl", "acl\n");
    chmod((root + "/acl").c_str(), 0640);
    ASSERT_EQ(run_program({"/usr/bin/setfacl", "-m", "u:1234:rw-,g::---", root + "/acl"}), 0);
    mkdir((root + "/shared").c_str(), 0755);
    ASSERT_EQ(run_program({"/usr/bin/setfacl", "-d", "-m", "u:1234:rwx", root + "/shared"}), 0);
    write_file(root + "/tool", "#!/bin/sh\n");
    chmod((root + "/tool").c_str(), 0755);
    ASSERT_EQ(run_program({"/usr/sbin/setcap", "cap_net_raw+ep", root + "/tool"}), 0);
  }
}

TEST(Attributes, KeptAcrossFileSystemsAsMvKeepsThem) {
  std::string to = other_fs_dir("attributes");
  if (to.empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  std::string from = fresh_dir("from");
  build_attribute_tree({from + "/ours", from + "/peer", from + "/expected"});
  std::string why;
  ASSERT_TRUE(move_tree(from + "/ours", to + "/ours", {&why})) << why;
  ASSERT_EQ(run_program({"/bin/mv", from + "/peer", to + "/peer"}), 0);
  std::vector<std::string> ours = xattr_snapshot(to + "/ours");
  EXPECT_EQ(ours, xattr_snapshot(to + "/peer"));
  EXPECT_EQ(ours, xattr_snapshot(from + "/expected"));
  EXPECT_EQ(modes(to + "/ours"), modes(to + "/peer")) << "modes show the ACL mask";
  EXPECT_EQ(ours.size(), 5u); // user, trusted, access ACL, default ACL, capability
}

// Whether a file system takes user.* attributes (tmpfs does from Linux 6.6 on).
bool takes_user_attributes(const std::string &dir) {
  std::string probe = dir + "/probe-" + std::to_string(getpid());
  write_file(probe, "");
  bool takes = setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
  unlink(probe.c_str());
  return takes;
}

// Builds at root, owned by the second user, a file and a directory with a
// user, a trusted and a security attribute (the file's a capability, set
// after the owner, whose change clears it) and ACLs (the file's an access
// ACL, the directory's an access and a default one, made after the plain
// file in it), and a read-only file with a user attribute. The file also
// has an attribute that /etc/xattr.conf says no copy keeps.
void build_namespace_tree(const std::string &root) {
  mkdir(root.c_str(), 0755);
  write_file(root + "/file", "file\n");
  chmod((root + "/file").c_str(), 0750);
  mkdir((root + "/dir").c_str(), 0755);
  write_file(root + "/dir/plain", "plain\n");
  write_file(root + "/read-only", "read-only\n");
  for (const char *name : {"/file", "/dir", "/read-only"})
    ASSERT_EQ(setxattr((root + name).c_str(), "user.note", name, strlen(name), 0), 0);
  for (const char *name : {"/file", "/dir"})
    ASSERT_EQ(setxattr((root + name).c_str(), "trusted.mark", name, strlen(name), 0), 0);
  ASSERT_EQ(setxattr((root + "/dir").c_str(), "security.note", "dir", 3, 0), 0);
  ASSERT_EQ(setxattr((root + "/file").c_str(), "trusted.SGI_MAC_FILE", "xfs", 3, 0), 0);
  ASSERT_EQ(run_program({"/usr/bin/setfacl", "-m", "u:4321:r-x,g::r--", root + "/file"}), 0);
  ASSERT_EQ(run_program({"/usr/bin/setfacl", "-m", "u:4321:rwx", root + "/dir"}), 0);
  ASSERT_EQ(run_program({"/usr/bin/setfacl", "-d", "-m", "u:4321:r-x", root + "/dir"}), 0);
  chmod((root + "/read-only").c_str(), 0444);
  for (const char *name : {"", "/file", "/dir", "/dir/plain", "/read-only"})
    ASSERT_EQ(lchown((root + name).c_str(), 1234, 1234), 0);
  ASSERT_EQ(run_program({"/usr/sbin/setcap", "cap_net_raw+ep", root + "/file"}), 0);
}

// Root and the second user move the tree across file systems as mv moves
// it: the same attributes and ACLs end on both sides, and all the
// original's where root moves it; where the user does, what they may not
// see or set (trusted.* and security.* attributes) is left out.
TEST(Attributes, EveryNamespaceAndAclKeptAsMvKeepsThem) {
  std::string to = other_fs_dir("namespaces", 0777);
  if (to.empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  bool user_attributes = takes_user_attributes(to);
  bool conf = read_file("/etc/xattr.conf").find("trusted.SGI_MAC_FILE") != std::string::npos;
  const struct {
    const char *name;
    bool as_user;
    size_t kept; // attributes the copy keeps where its file system takes user.* ones
  } cases[] = {{"root", false, 10}, {"second user", true, 6}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string from = second_user_source(), at = to + "/" + (c.as_user ? "user" : "root");
    mkdir(at.c_str(), 0777);
    chmod(at.c_str(), 0777);
    for (const char *side : {"/ours", "/peer", "/expected"}) build_namespace_tree(from + side);
    auto ours = [&] {
      std::string why;
      return move_tree(from + "/ours", at + "/ours", {&why}) ||
             (std::fprintf(stderr, "%s\n", why.c_str()), false);
    };
    ASSERT_TRUE(c.as_user ? as_second_user(ours) : ours());
    std::vector<std::string> mv = {"/bin/mv", from + "/peer", at + "/peer"};
    if (c.as_user)
      mv.insert(mv.begin(), {"/usr/bin/setpriv", "--reuid=1234", "--regid=1234", "--clear-groups"});
    ASSERT_EQ(run_program(mv), 0);
    std::vector<std::string> kept = xattr_snapshot(at + "/ours"), expected;
    for (const std::string &line : xattr_snapshot(from + "/expected")) {
      std::string name = line.substr(line.find(' ') + 1);
      bool hidden = c.as_user && (name.rfind("trusted.", 0) == 0 || name.rfind("security.", 0) == 0);
      bool skipped = conf && name.rfind("trusted.SGI_MAC_FILE=", 0) == 0;
      if (!hidden && !skipped && (user_attributes || name.rfind("user.", 0) != 0))
        expected.push_back(line);
    }
    EXPECT_EQ(kept, xattr_snapshot(at + "/peer"));
    EXPECT_EQ(kept, expected);
    EXPECT_EQ(modes(at + "/ours"), modes(at + "/peer")) << "modes show the ACL masks";
    if (user_attributes) {
      EXPECT_EQ(kept.size(), c.kept);
    }
  }
}

// An attribute the copy's file system cannot hold fails the copy, which
// names the copy's entry and the reason, and leaves the source whole.
TEST(Messages, AttributeTheCopyCannotHoldIsNamed) {
  if (small_fs().empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  std::string from = small_fs() + "/large-attribute-" + std::to_string(getpid());
  std::string to = fresh_dir("large-attribute"), value(60000, 'v');
  mkdir(from.c_str(), 0755);
  write_file(from + "/large", "large\n");
  if (setxattr((from + "/large").c_str(), "user.large", value.data(), value.size(), 0) != 0)
    GTEST_SKIP() << "the second file system takes no user.* attributes";
  write_file(to + "/probe", "");
  if (setxattr((to + "/probe").c_str(), "user.large", value.data(), value.size(), 0) == 0)
    GTEST_SKIP() << "the disk holds attributes of 60,000 bytes";
  std::string reason = strerror(errno), why;
  std::vector<std::string> before = tree_snapshot(from);
  EXPECT_FALSE(move_tree(from, to + "/copy", {&why}));
  EXPECT_EQ(why, to + "/copy/large: " + reason);
  EXPECT_EQ(tree_snapshot(from), before);
  EXPECT_FALSE(exists(to + "/copy")) << "no partial copy";
}

// A second user moves files another owns: the copy is theirs, and like mv it
// is then no set-user-ID or set-group-ID program of theirs.
TEST(Attributes, SetIdBitsGoWhenTheOwnerCannotBeKept) {
  std::string to = other_fs_dir("setid", 0777);
  if (to.empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  std::string from = second_user_source();
  for (const char *side : {"/ours", "/peer"}) {
    std::string dir = from + side;
    mkdir(dir.c_str(), 0755);
    for (const char *name : {"/setuid", "/setgid"}) {
      write_file(dir + name, "#!/bin/sh\n");
      chmod((dir + name).c_str(), name[4] == 'u' ? 04755 : 02755);
    }
    chown(dir.c_str(), 1234, 1234);
  }
  std::string why;
  EXPECT_TRUE(as_second_user([&] { return move_tree(from + "/ours", to + "/ours", {&why}); }));
  EXPECT_EQ(run_program({"/usr/bin/setpriv", "--reuid=1234", "--regid=1234", "--clear-groups",
                         "/bin/mv", from + "/peer", to + "/peer"}),
            0);
  EXPECT_EQ(modes(to + "/ours"), modes(to + "/peer"));
  struct stat st;
  ASSERT_EQ(stat((to + "/ours/setuid").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(st.st_uid, 1234u);
}

// Files and directories of every kind of mode, the same in each of roots.
void build_mode_tree(const std::vector<std::string> &roots) {
  const mode_t file_modes[] = {0666, 0777, 0640, 0604, 0444, 0700, 0000};
  for (const std::string &root : roots) {
    mkdir(root.c_str(), 0755);
    for (mode_t mode : file_modes) {
      std::string path = root + "/f" + std::to_string(mode);
      write_file(path, "mode\n");
      chmod(path.c_str(), mode);
    }
    for (mode_t mode : {0777, 0750, 0555, 0700}) {
      std::string path = root + "/d" + std::to_string(mode);
      mkdir(path.c_str(), 0700);
      write_file(path + "/inside", "in\n");
      chmod(path.c_str(), mode);
    }
  }
}

// A copy gets the original's mode whatever the umask takes away from what
// it is created with.
TEST(Attributes, ModesKeptWhateverTheUmask) {
  if (small_fs().empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  for (mode_t mask : {0000, 0022, 0077, 0777}) {
    std::string name = "umask-" + std::to_string(mask);
    std::string from = fresh_dir(name), to = other_fs_dir(name);
    build_mode_tree({from + "/ours", from + "/peer"});
    mode_t before = umask(mask);
    std::string why;
    bool moved = move_tree(from + "/ours", to + "/ours", {&why});
    umask(before);
    ASSERT_TRUE(moved) << why;
    ASSERT_EQ(run_program({"/bin/mv", from + "/peer", to + "/peer"}), 0);
    EXPECT_EQ(modes(to + "/ours"), modes(to + "/peer")) << "umask " << mask;
  }
}

// Where the copy's parent has a default ACL, it and not the umask decides
// a new file's mode, and new directories inherit it; the copy still gets the
// original's mode and ACLs alone, as with mv.
TEST(Attributes, ModesKeptUnderADefaultAcl) {
  std::string to = other_fs_dir("default-acl");
  if (to.empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  ASSERT_EQ(run_program({"/usr/bin/setfacl", "-d", "-m", "u::rwx,g::r-x,o::---", to}), 0);
  std::string from = fresh_dir("from");
  build_mode_tree({from + "/ours", from + "/peer"});
  std::string why;
  ASSERT_TRUE(move_tree(from + "/ours", to + "/ours", {&why})) << why;
  ASSERT_EQ(run_program({"/bin/mv", from + "/peer", to + "/peer"}), 0);
  EXPECT_EQ(modes(to + "/ours"), modes(to + "/peer"));
  EXPECT_EQ(xattr_snapshot(to + "/ours"), xattr_snapshot(to + "/peer"));
}

// While root copies another user's files, no copy is open to anyone the
// original is not open to: before its owner is set, to no one but root, and
// never to others beyond the original's mode.
TEST(Attributes, CopyIsOpenToNoOneMoreBeforeItsOwnerIsSet) {
  std::string to = other_fs_dir("owner-first");
  if (to.empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  std::string from = fresh_dir("from");
  build_mode_tree({from + "/moved"});
  for (const std::string &name : entries(from + "/moved"))
    chown((from + "/moved/" + name).c_str(), 1234, 1234);
  chown((from + "/moved").c_str(), 1234, 1234);
  std::map<std::string, mode_t> original;
  for (const std::string &name : entries(from + "/moved")) {
    struct stat st;
    lstat((from + "/moved/" + name).c_str(), &st);
    original[name] = st.st_mode & 07777;
  }
  int looks = 0;
  auto look = [&](const Work &) { // each time data was copied or an entry done
    for (const std::string &name : entries(to + "/moved")) {
      struct stat st;
      ASSERT_EQ(lstat((to + "/moved/" + name).c_str(), &st), 0);
      mode_t mode = st.st_mode & 07777;
      EXPECT_EQ(mode & 077 & ~original[name], 0u) << name << " more open than its original";
      if (st.st_uid != 1234) {
        EXPECT_EQ(mode & 077, 0u) << name << " open to others before its owner is set";
      }
      ++looks;
    }
  };
  std::string why;
  ASSERT_TRUE(move_tree(from + "/moved", to + "/moved", {&why, look})) << why;
  EXPECT_GT(looks, 0);
  EXPECT_EQ(modes(to + "/moved").size(), 1 + original.size() + 4);
}

TEST(Attributes, DirectoryKeepsTheSetGroupIdItInherits) {
  std::string to = other_fs_dir("setgid-parent", 02775);
  if (to.empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  std::string from = fresh_dir("from");
  for (const char *side : {"/ours", "/peer"}) {
    mkdir((from + side).c_str(), 0755);
    mkdir((from + side + "/sub").c_str(), 0750);
  }
  std::string why;
  ASSERT_TRUE(move_tree(from + "/ours", to + "/ours", {&why})) << why;
  ASSERT_EQ(run_program({"/bin/mv", from + "/peer", to + "/peer"}), 0);
  EXPECT_EQ(modes(to + "/ours"), modes(to + "/peer"));
  struct stat st;
  ASSERT_EQ(stat((to + "/ours/sub").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_ISGID);
}

TEST(Tree, FileThatGrowsWhileCopiedIsCopiedToItsEnd) {
  if (small_fs().empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  std::string from = fresh_dir("from"), to = other_fs_dir("grown");
  mkdir((from + "/moved").c_str(), 0755);
  for (const char *name : {"/log", "/sparse-log"})
    write_file(from + "/moved" + name, std::string(100000, 'l'));
  truncate((from + "/moved/sparse-log").c_str(), 1 << 20); // a hole at its end
  // Another program writes on while the first file is being copied.
  bool appended = false;
  auto append_once = [&](const Work &) {
    if (appended)
      return;
    appended = true;
    for (const char *name : {"/log", "/sparse-log"}) {
      int fd = open((from + "/moved" + name).c_str(), O_WRONLY | O_APPEND);
      ASSERT_EQ(write(fd, "tail\n", 5), 5);
      close(fd);
    }
  };
  std::string why;
  ASSERT_TRUE(move_tree(from + "/moved", to + "/moved", {&why, append_once})) << why;
  EXPECT_EQ(read_file(to + "/moved/log"), std::string(100000, 'l') + "tail\n");
  std::string sparse = read_file(to + "/moved/sparse-log");
  EXPECT_EQ(sparse.size(), (1u << 20) + 5);
  EXPECT_EQ(sparse.substr(sparse.size() - 5), "tail\n");
}

// Small files go many at once: read whole, then read on past what was read,
// which finds what was written on in between.
TEST(Tree, SmallFilesThatGrowWhileReadManyAtOnceAreCopiedToTheirEnd) {
  if (small_fs().empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  std::string from = fresh_dir("from"), to = other_fs_dir("grown-small");
  const int files = 40;
  auto source = [&](int i) { return from + "/moved/f" + std::to_string(i); };
  auto copy = [&](int i) { return to + "/moved/f" + std::to_string(i); };
  mkdir((from + "/moved").c_str(), 0755);
  for (int i = 0; i < files; ++i) write_file(source(i), std::string(1000, 'a' + i % 26));
  // At the first data read, every file not copied yet grows; those whose
  // copy is still empty had been read already.
  int read_already = 0;
  bool grew = false;
  std::vector<bool> grown(files);
  auto grow = [&](const Work &done) {
    if (done.bytes == 0 || grew)
      return;
    grew = true;
    for (int i = 0; i < files; ++i) {
      struct stat st;
      bool copied = lstat(copy(i).c_str(), &st) == 0;
      if (copied && st.st_size == 1000)
        continue;
      read_already += copied;
      int fd = open(source(i).c_str(), O_WRONLY | O_APPEND);
      ASSERT_EQ(write(fd, "tail\n", 5), 5);
      close(fd);
      grown[i] = true;
    }
  };
  std::string why;
  ASSERT_TRUE(move_tree(from + "/moved", to + "/moved", {&why, grow})) << why;
  for (int i = 0; i < files; ++i)
    EXPECT_EQ(read_file(copy(i)), std::string(1000, 'a' + i % 26) + (grown[i] ? "tail\n" : ""))
        << i;
  if (ring_available()) {
    EXPECT_GT(read_already, 0) << "files read from the disk go many at once through the ring";
  }
}

// Failures say which entry failed, on the side where it failed.
TEST(Messages, UnreadableSourceIsNamedAsTheSource) {
  std::string to = other_fs_dir("unreadable", 0777);
  if (to.empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  std::string from = second_user_source();
  mkdir((from + "/tree").c_str(), 0777);
  write_file(from + "/tree/secret", "not for you\n");
  chmod((from + "/tree/secret").c_str(), 0600);
  std::string why;
  EXPECT_TRUE(as_second_user([&] {
    return !move_tree(from + "/tree", to + "/tree", {&why}) &&
           why == from + "/tree/secret: Permission denied";
  })) << "the source is named";
  EXPECT_EQ(entries(to), std::vector<std::string>{}) << "the partial copy is gone";
}

TEST(Messages, PartialCopyThatCannotBeRemovedIsNamed) {
  if (small_fs().empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  std::string from = small_fs() + "/stuck-" + std::to_string(getpid()), to = fresh_dir("to");
  mkdir(from.c_str(), 0755);
  for (int i = 0; i < 10; ++i) write_file(from + "/f" + std::to_string(i), "data\n");
  // Once the first data is copied, a copy made by then cannot be removed,
  // and the other files vanish from the source, so the copy fails (on a
  // vanished name, or on the copy it cannot finish).
  std::string stuck;
  auto trouble = [&](const Work &) {
    if (!stuck.empty())
      return;
    for (int i = 0; i < 10; ++i) {
      std::string name = "/f" + std::to_string(i);
      struct stat st;
      if (lstat((to + "/copy" + name).c_str(), &st) == 0 && stuck.empty())
        stuck = to + "/copy" + name;
      else
        unlink((from + name).c_str());
    }
    if (!make_immutable(stuck, true))
      stuck = "-";
  };
  std::string why;
  EXPECT_FALSE(move_tree(from, to + "/copy", {&why, trouble}));
  if (stuck == "-")
    GTEST_SKIP() << "cannot make a file immutable here (needs root on ext4)";
  EXPECT_NE(why.find("; the partial copy " + to + "/copy could not be removed: " + stuck +
                     ": Operation not permitted"),
            std::string::npos)
      << why;
  make_immutable(stuck, false);
}

// Small files are opened many at once; short of descriptors for that, the
// move copies them one at a time instead, and keeps them all.
TEST(Tree, SmallFilesAreMovedWithDescriptorsForOneAtATime) {
  std::string to = other_fs_dir("few");
  if (to.empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  std::string from = fresh_dir("from");
  mkdir((from + "/moved").c_str(), 0755);
  for (int i = 0; i < 40; ++i)
    write_file(from + "/moved/f" + std::to_string(i), std::string(100 * i, 'f'));
  std::vector<std::string> before = tree_snapshot(from + "/moved");
  EXPECT_TRUE(with_descriptors(64, [&] {
    // Every descriptor taken but eight: the move's directories take five,
    // one file and its copy two.
    std::vector<int> taken;
    for (int fd; (fd = dup(0)) >= 0;) taken.push_back(fd);
    for (int i = 0; i < 8; ++i, taken.pop_back()) close(taken.back());
    std::string why;
    return move_tree(from + "/moved", to + "/moved", {&why}) ||
           (std::fprintf(stderr, "%s\n", why.c_str()), false);
  }));
  EXPECT_EQ(tree_snapshot(to + "/moved"), before);
  EXPECT_EQ(entries(from), std::vector<std::string>{});
}

TEST(Tree, HolesStayHolesWhereTheFileSystemDoesNotTellThem) {
  std::string to = other_fs_dir("sparse-fuse");
  if (to.empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  // A FUSE file system that says a file is all data, though its blocks show
  // holes, as bindfs does.
  std::string base = fresh_dir("bindfs"), from = base + "/seen";
  mkdir((base + "/real").c_str(), 0755);
  mkdir(from.c_str(), 0755);
  mkdir((base + "/real/tree").c_str(), 0755);
  std::string data(5000, 'd');
  write_file(base + "/real/tree/sparse", "");
  int fd = open((base + "/real/tree/sparse").c_str(), O_WRONLY);
  ASSERT_EQ(pwrite(fd, data.data(), data.size(), 600000), ssize_t(data.size()));
  ASSERT_EQ(ftruncate(fd, 2 << 20), 0);
  close(fd);
  if (run_program({"/usr/bin/bindfs", base + "/real", from}) != 0)
    GTEST_SKIP() << "cannot mount bindfs here";
  struct stat st;
  ASSERT_EQ(stat((from + "/tree/sparse").c_str(), &st), 0);
  int seen = open((from + "/tree/sparse").c_str(), O_RDONLY);
  bool untold = lseek(seen, 0, SEEK_HOLE) == st.st_size;
  close(seen);
  std::string why;
  bool moved = move_tree(from + "/tree", to + "/tree", {&why});
  umount2(from.c_str(), MNT_DETACH);
  ASSERT_TRUE(untold) << "the file system tells where the holes are";
  ASSERT_TRUE(moved) << why;
  std::string copy = read_file(to + "/tree/sparse");
  EXPECT_EQ(copy, std::string(600000, '\0') + data + std::string((2 << 20) - 605000, '\0'));
  ASSERT_EQ(stat((to + "/tree/sparse").c_str(), &st), 0);
  EXPECT_LE(st.st_blocks * 512, 16384) << "the zeros were written as data";
}

// Two staged entries a and b at root, each of four subdirectories with
// every kind of entry (holes, links, special files, ACLs, a capability),
// and names of one file within a tree and across the two.
void build_staged_entries(const std::string &root) {
  mkdir(root.c_str(), 0755);
  for (const char *entry : {"/a", "/b"}) {
    mkdir((root + entry).c_str(), 0755);
    for (int i = 0; i < 4; ++i) {
      std::string sub = root + entry + "/sub" + std::to_string(i);
      build_fixture_tree(sub);
      build_attribute_tree({sub + "/attributes"});
    }
  }
  link((root + "/a/sub1/plain.txt").c_str(), (root + "/a/sub3/same-file").c_str());
  link((root + "/a/sub2/plain.txt").c_str(), (root + "/b/sub1/shared-with-a").c_str());
  nftw(root.c_str(), // alike in every tree built so, directories after their contents
       [](const char *path, const struct stat *, int, FTW *) {
         struct timespec times[2] = {{1500000000, 1}, {1500000000, 2}};
         return utimensat(AT_FDCWD, path, times, AT_SYMLINK_NOFOLLOW);
       },
       64, FTW_PHYS | FTW_DEPTH);
}

// Copies the staged entries a and b of from into the new directory to, as
// an installation copies them, sharing their links; tells whether every
// progress call came from the calling thread.
bool copy_staged(const std::string &from, const std::string &to, bool *on_caller) {
  mkdir(to.c_str(), 0755);
  int from_dir = open(from.c_str(), O_RDONLY | O_DIRECTORY), to_dir = open(to.c_str(), O_RDONLY);
  std::thread::id caller = std::this_thread::get_id();
  *on_caller = true;
  Advance advance = [&](const Work &) {
    *on_caller = *on_caller && std::this_thread::get_id() == caller;
  };
  Links links;
  std::string why;
  bool ok = copy_tree({from_dir, from, "a"}, {to_dir, to, "a"}, {&why, advance, &links}) &&
            copy_tree({from_dir, from, "b"}, {to_dir, to, "b"}, {&why, advance, &links});
  close(from_dir);
  close(to_dir);
  if (!ok)
    std::fprintf(stderr, "copy: %s\n", why.c_str());
  return ok;
}

// The copy on every core makes the very tree the copy on one core makes.
TEST(Threads, CopyMakesWhatOneThreadMakes) {
  std::string to = other_fs_dir("threads");
  if (to.empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  if (copy_threads() < 2)
    GTEST_SKIP() << "one core: the copy has one thread";
  std::string from = fresh_dir("from");
  build_staged_entries(from + "/many");
  build_staged_entries(from + "/one");
  bool on_caller = false;
  ASSERT_TRUE(copy_staged(from + "/many", to + "/many", &on_caller));
  EXPECT_TRUE(on_caller) << "progress is told on the calling thread alone";
  EXPECT_TRUE(in_child([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    bool told;
    return sched_setaffinity(0, sizeof one, &one) == 0 && copy_threads() == 1 &&
           copy_staged(from + "/one", to + "/one", &told);
  }));
  for (const char *entry : {"/a", "/b"}) {
    EXPECT_EQ(tree_snapshot(to + "/many" + entry), tree_snapshot(to + "/one" + entry)) << entry;
    EXPECT_EQ(xattr_snapshot(to + "/many" + entry), xattr_snapshot(to + "/one" + entry)) << entry;
    EXPECT_EQ(tree_snapshot(to + "/many" + entry), tree_snapshot(from + "/one" + entry))
        << entry << " as its source";
  }
  struct stat a, b;
  ASSERT_EQ(lstat((to + "/many/a/sub2/plain.txt").c_str(), &a), 0);
  ASSERT_EQ(lstat((to + "/many/b/sub1/shared-with-a").c_str(), &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino) << "one file across the staged entries";
}

// A tree of eight subdirectories of many files, for several threads.
void build_wide_tree(const std::string &root) {
  mkdir(root.c_str(), 0755);
  for (int d = 0; d < 8; ++d) {
    std::string sub = root + "/sub" + std::to_string(d);
    mkdir(sub.c_str(), 0755);
    for (int f = 0; f < 60; ++f) write_file(sub + "/f" + std::to_string(f), std::string(3000, 'w'));
  }
}

// One thread meets a full disk, an unreadable file or a file it cannot
// remove from the source while the others copy on: the first failure is
// the one told, and nothing is lost.
TEST(Threads, FailureOfOneThreadStopsThemAll) {
  if (small_fs().empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  if (copy_threads() < 2)
    GTEST_SKIP() << "one core: the copy has one thread";
  { // full: room for about half the tree
    std::string from = fresh_dir("from"), to = other_fs_dir("threads-full");
    build_wide_tree(from + "/tree");
    std::vector<std::string> before = tree_snapshot(from + "/tree");
    fill(small_fs(), 8 * 60 * 4096 / 2);
    std::string why;
    EXPECT_FALSE(move_tree(from + "/tree", to + "/tree", {&why}));
    EXPECT_EQ(why.rfind(to + "/tree/sub", 0), 0u) << why;
    EXPECT_NE(why.find(": No space left on device"), std::string::npos) << why;
    EXPECT_EQ(why.find(';'), std::string::npos) << "one failure: " << why;
    EXPECT_EQ(tree_snapshot(from + "/tree"), before);
    EXPECT_EQ(entries(to), std::vector<std::string>{});
    unlink((small_fs() + "/filler-" + std::to_string(getpid())).c_str());
  }
  { // unreadable, to a second user, in one subdirectory
    std::string from = second_user_source(), to = other_fs_dir("threads-unreadable", 0777);
    build_wide_tree(from + "/tree");
    for (const std::string &name : entries(from + "/tree")) {
      chown((from + "/tree/" + name).c_str(), 1234, 1234);
      for (const std::string &file : entries(from + "/tree/" + name))
        chown((from + "/tree/" + name + "/" + file).c_str(), 1234, 1234);
    }
    chown((from + "/tree").c_str(), 1234, 1234);
    write_file(from + "/tree/sub5/secret", "not for you\n");
    chmod((from + "/tree/sub5/secret").c_str(), 0600);
    std::vector<std::string> before = tree_snapshot(from + "/tree");
    std::string why;
    EXPECT_TRUE(as_second_user([&] {
      return !move_tree(from + "/tree", to + "/tree", {&why}) &&
             why == from + "/tree/sub5/secret: Permission denied";
    })) << "the source is named, and nothing else";
    EXPECT_EQ(tree_snapshot(from + "/tree"), before);
    EXPECT_EQ(entries(to), std::vector<std::string>{});
  }
  { // immutable in the source: copied whole, and the source keeps it
    std::string from = fresh_dir("from"), to = other_fs_dir("threads-immutable");
    build_wide_tree(from + "/tree");
    std::vector<std::string> before = modes(from + "/tree");
    if (!make_immutable(from + "/tree/sub3/f7", true))
      GTEST_SKIP() << "cannot make a file immutable here (needs root on ext4)";
    std::string why;
    Leftover leftover;
    EXPECT_FALSE(move_tree(from + "/tree", to + "/tree", {&why, {}, &leftover}));
    EXPECT_NE(why.find("/sub3/f7: Operation not permitted"), std::string::npos) << why;
    EXPECT_EQ(modes(to + "/tree"), before) << "the copy is whole";
    EXPECT_EQ(read_file(leftover.path + "/sub3/f7"), std::string(3000, 'w'));
    make_immutable(leftover.path + "/sub3/f7", false);
  }

} // namespace

// A tree's snapshot without its top and without access times, which reading
// a tree to describe it may change.
std::vector<std::string> entries_kept(const std::string &root) {
  std::vector<std::string> lines;
  for (std::string line : tree_snapshot(root)) {
    if (line.rfind(". ", 0) == 0)
      continue;
    size_t atime = line.find(" atime=");
    if (atime != std::string::npos)
      line.erase(atime, line.find(' ', atime + 1) - atime);
    lines.push_back(line);
  }
  return lines;
}

// The lines of entries_kept(root) by the top-level entry they describe.
std::map<std::string, std::vector<std::string>> by_entry(const std::string &root) {
  std::map<std::string, std::vector<std::string>> entries;
  for (const std::string &line : entries_kept(root))
    entries[line.substr(0, line.find_first_of(" /"))].push_back(line);
  return entries;
}

// Runs f in a child process killed after seconds: 0 when f returned true,
// 1 when false, 2 when it did not end in time.
int run_for(int seconds, const std::function<bool()> &f) {
  pid_t pid = fork();
  if (pid == 0) {
    alarm(seconds);
    _exit(f() ? 0 : 1);
  }
  int status;
  if (pid < 0 || waitpid(pid, &status, 0) != pid)
    return 2;
  return WIFEXITED(status) ? (WEXITSTATUS(status) == 0 ? 0 : 1) : 2;
}

// Gives the entry at path fixed times, not following a link.
void stamp_at(const std::string &path, long seconds) {
  struct timespec times[2] = {{seconds, 111}, {seconds, 222222222}};
  utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// A small file replaced by another entry after the copy listed it and before
// it opened it is copied as one entry, the one listed or the one that
// replaced it (data with its own mode, owner and times, a FIFO as a FIFO),
// or the move fails and leaves the source whole; it never hangs, even where
// the entry is no longer cached.
TEST(Tree, SmallFileReplacedAfterItsListingIsCopiedAsWhatReplacedIt) {
  if (small_fs().empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  const struct {
    const char *name;
    void (*make)(const std::string &path);
    bool cold; // the source on the disk, its caches dropped once it is replaced
  } cases[] = {
      {"private file of another owner",
       [](const std::string &path) {
         write_file(path, "secret\n");
         chown(path.c_str(), 1234, 1234);
         chmod(path.c_str(), 0600);
       },
       false},
      {"large file",
       [](const std::string &path) {
         write_file(path, std::string(100000, 'L'));
         chmod(path.c_str(), 0640);
       },
       false},
      {"fifo", [](const std::string &path) { mkfifo(path.c_str(), 0600); }, false},
      {"fifo, cold", [](const std::string &path) { mkfifo(path.c_str(), 0600); }, true},
      {"directory",
       [](const std::string &path) {
         mkdir(path.c_str(), 0700);
         write_file(path + "/inside", "inside\n");
         stamp_at(path + "/inside", 1600000000);
       },
       false},
      {"symbolic link", [](const std::string &path) { symlink("elsewhere", path.c_str()); },
       false},
  };
  // Small public files with a link amid them, so that whichever way the
  // listing goes, files are listed before the link is copied.
  const std::vector<std::string> files = {"/a1", "/a2", "/a3", "/a4", "/a5", "/a6"};
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string base = (c.cold ? fresh_dir("replaced") : small_fs()) + "/replaced-" +
                       std::to_string(getpid()) + "-" + std::to_string(n++);
    std::string from = base + "/tree", stash = base + "/stash", expected = base + "/expected",
                original = base + "/original";
    std::string to = c.cold ? other_fs_dir("replaced-" + std::to_string(n)) : fresh_dir("replaced");
    for (const std::string &dir : {base, from, stash, expected, original})
      mkdir(dir.c_str(), 0755);
    for (size_t i = 0; i < files.size(); ++i) {
      if (i == files.size() / 2)
        for (const std::string &dir : {from, expected, original}) {
          symlink("a1", (dir + "/link").c_str());
          stamp_at(dir + "/link", 1500000000);
        }
      for (const std::string &dir : {from, original}) {
        write_file(dir + files[i], "public\n");
        chmod((dir + files[i]).c_str(), 0644);
        stamp_at(dir + files[i], 1500000000);
      }
      for (const std::string &dir : {stash, expected}) {
        c.make(dir + files[i]);
        stamp_at(dir + files[i], 1600000000);
      }
    }
    // At the first progress, the link is copied: every file is replaced.
    bool replaced = false;
    auto replace = [&](const Work &) {
      if (replaced)
        return;
      replaced = true;
      for (const std::string &name : files) { // a directory cannot be renamed over a file
        unlink((from + name).c_str());
        rename((stash + name).c_str(), (from + name).c_str());
      }
      if (c.cold)
        drop_caches();
    };
    // In a child that a hang cannot keep: 0 moved, 1 failed, else hung.
    int outcome = run_for(20, [&] {
      std::string why;
      bool moved = move_tree(from, to + "/tree", {&why, replace});
      std::fprintf(stderr, "%s %s\n", moved ? "moved;" : "failed:", why.c_str());
      return moved;
    });
    EXPECT_LT(outcome, 2) << "the move hung";
    struct stat st;
    bool copied_whole = lstat((to + "/tree").c_str(), &st) == 0;
    auto before = by_entry(original), after = by_entry(expected);
    if (outcome == 0 || copied_whole) {
      auto copied = by_entry(to + "/tree");
      EXPECT_EQ(copied.size(), after.size());
      for (const auto &[name, lines] : copied)
        EXPECT_TRUE(lines == before[name] || lines == after[name])
            << "the copy of " << name << " mixes the entry listed with the one that replaced it: "
            << testing::PrintToString(lines) << "\nlisted: " << testing::PrintToString(before[name])
            << "\nreplaced by: " << testing::PrintToString(after[name]);
    }
    if (outcome == 1 && copied_whole) {
      // What replaced an entry after its copy is not the copy's: it stays.
      for (const auto &[name, lines] : by_entry(base + "/.tree.moved-away"))
        EXPECT_EQ(lines, after[name]) << name << " is kept whole beside the copy";
    } else if (outcome == 1) {
      EXPECT_EQ(entries_kept(from), entries_kept(expected)) << "the source is whole";
      EXPECT_EQ(entries(to), std::vector<std::string>{}) << "no partial copy";
    }
  }
}

// Short of descriptors for a batch of small files, the move copies them one
// at a time, whatever limit sets the batch's size and the threads: it keeps
// them all and tells no failure it got past.
TEST(Tree, SmallFilesAreMovedOneAtATimeUnderEveryLimit) {
  std::string to = other_fs_dir("few-any");
  if (to.empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  // One thread with batches of two; two threads or more with batches of 16 and 64.
  for (rlim_t limit : {rlim_t(64), rlim_t(512), rlim_t(4096)}) {
    SCOPED_TRACE(limit);
    std::string from = fresh_dir("from"), name = "/moved-" + std::to_string(limit);
    mkdir((from + name).c_str(), 0755);
    for (int i = 0; i < 40; ++i)
      write_file(from + name + "/f" + std::to_string(i), std::string(100 * i, 'f'));
    std::vector<std::string> before = tree_snapshot(from + name);
    EXPECT_TRUE(with_descriptors(limit, [&] {
      // Every descriptor taken but eight, as other parts of a program take them.
      std::vector<int> taken;
      for (int fd; (fd = dup(0)) >= 0;) taken.push_back(fd);
      for (int i = 0; i < 8; ++i, taken.pop_back()) close(taken.back());
      std::string why;
      bool moved = move_tree(from + name, to + name, {&why});
      std::fprintf(stderr, "threads %d: %s %s\n", copy_threads(), moved ? "moved;" : "failed:",
                   why.c_str());
      return moved && why.empty();
    })) << "the move failed, or told a failure on success";
    if (exists(to + name)) {
      EXPECT_EQ(tree_snapshot(to + name), before);
      EXPECT_EQ(entries(from), std::vector<std::string>{});
    } else {
      EXPECT_EQ(tree_snapshot(from + name), before) << "the source is whole";
    }
  }
}

// Four chains of 60 levels below the top, with small files every third
// level, and small files at the top with a link amid them: the threads copy
// batches of small files through their rings at once, above the open levels
// and below them, and the directories between open and close descriptors
// of their own meanwhile.
void build_deep_small_files(const std::string &root) {
  mkdir(root.c_str(), 0755);
  for (int f = 0; f < 8; ++f) {
    write_file(root + "/top" + std::to_string(f), "listed " + std::to_string(f) + "\n");
    if (f == 4)
      symlink("top0", (root + "/link").c_str());
  }
  for (const char *chain : {"/a", "/b", "/c", "/d"}) {
    std::string path = root + chain;
    for (int level = 0; level < 60; ++level, path += "/d") {
      mkdir(path.c_str(), 0755);
      for (int f = 0; level % 3 == 0 && f < 6; ++f)
        write_file(path + "/f" + std::to_string(f), std::string(100 * f + 1, 'a' + level % 26));
    }
  }
}

// A tree's snapshot but for its top directory and the files at the top.
std::vector<std::string> below_top(const std::string &root) {
  std::vector<std::string> lines;
  for (const std::string &line : tree_snapshot(root))
    if (line.rfind("top", 0) != 0 && line.rfind(". ", 0) != 0)
      lines.push_back(line);
  return lines;
}

// A deep tree of small files is moved across file systems on two threads,
// there and back, six times, as it is; the files at the top, replaced
// between their listing and their opening on the first way (the link amid
// them is copied in between), are each copied as the file listed or the one
// that replaced it (one replaced once copied stays beside the copy). Under
// ThreadSanitizer, the descriptors the rings open and close are known to it,
// and none is used once closed.
TEST(Threads, DeepTreeOfSmallFilesIsMovedAsItIsOnTwoThreads) {
  std::string there = other_fs_dir("deep-small");
  if (there.empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  if (copy_threads() < 2)
    GTEST_SKIP() << "one core: the copy has one thread";
  std::string here = fresh_dir("from"), stash = fresh_dir("stash");
  build_deep_small_files(here + "/tree");
  for (int f = 0; f < 8; ++f)
    write_file(stash + "/top" + std::to_string(f), "replaced " + std::to_string(f) + "\n");
  std::vector<std::string> before = below_top(here + "/tree");
  bool replaced = false;
  Advance replace = [&](const Work &) {
    for (int f = 0; !replaced && f < 8; ++f) {
      std::string name = "/top" + std::to_string(f);
      rename((stash + name).c_str(), (here + "/tree" + name).c_str());
    }
    replaced = true;
  };
  std::string at = here + "/tree", why;
  for (int move = 0; move < 6; ++move) {
    std::string next = (move % 2 ? here : there) + "/tree-" + std::to_string(move);
    // A file replaced after its copy was made stays beside the whole copy.
    bool moved = move_tree(at, next, {&why, move == 0 ? replace : Advance()});
    ASSERT_TRUE(moved || (move == 0 && why.find("was added or changed while it was being "
                                                "copied") != std::string::npos)) << why;
    why.clear();
    ASSERT_EQ(below_top(next), before) << next;
    at = next;
  }
  for (int f = 0; f < 8; ++f) {
    std::string copied = read_file(at + "/top" + std::to_string(f)), n = std::to_string(f);
    EXPECT_TRUE(copied == "listed " + n + "\n" || copied == "replaced " + n + "\n") << copied;
  }
}

} // namespace
