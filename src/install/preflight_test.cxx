// The checks before an installation, for every spelling of a path: the
// toolkit's chooser tidies the paths it returns, but the checks must not rely
// on that.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "harness.h"
#include "preflight.h"
#include "path.h"
#include "tree_snapshot.h"

namespace {

// A working directory with the payload, a link to it and a user home, and
// the process inside it.
class Preflight : public testing::Test {
protected:
  void SetUp() override {
    base_ = fresh_dir("preflight");
    cwd_ = base_ + "/cwd";
    mkdir(cwd_.c_str(), 0755);
    stage_payload(cwd_);
    symlink("cwd", (base_ + "/cwd-link").c_str());
    mkdir((base_ + "/user").c_str(), 0755);
    mkdir((base_ + "/elsewhere").c_str(), 0755);
    symlink("cwd", (base_ + "/elsewhere/link-to-cwd").c_str());
    setenv("HOME", (base_ + "/user").c_str(), 1);
    ASSERT_EQ(chdir(cwd_.c_str()), 0);
  }
  std::string base_, cwd_;
};

// What a refusal says first: the reason line without the advice.
std::string reason(const std::string &refusal) { return refusal.substr(0, refusal.find("\n\n")); }

const std::string kChoose = "\n\nPlease choose a path without it.";
const std::string kNoCommand = ". No command that starts KORVELIN from such a home works in every shell.";

TEST(Texts, ControlCharacterRefusalSaysWhichAndWhere) {
  struct Case {
    std::string home, says; // "" when the home is not refused for it
  } cases[] = {
      {"/opt/kv", ""},
      {"/opt/it's \"a\" $HOME `x` !dir\\n", ""}, // a backslash and an n are two characters
      {"/opt/M\xc3\xbcller", ""},
      {"two\nlines", "(\\n, a line feed) at position 4: two\\nlines"},
      {"/opt/a\tb", "(\\t, a tab) at position 7: /opt/a\\tb"},
      {"/opt/\r", "(\\r, a carriage return) at position 6: /opt/\\r"},
      {"/opt/\x1b[1mkv", "(\\x1b, an escape) at position 6: /opt/\\x1b[1mkv"},
      {"/opt/\x7f", "(\\x7f, a delete) at position 6: /opt/\\x7f"},
      {"/opt/\x01\n", "(\\x01) at position 6: /opt/\\x01\\n"}, // the first one
      {"/M\xc3\xbc\xc3\xbc/\x1f", "(\\x1f) at position 6: /M\xc3\xbc\xc3\xbc/\\x1f"},
  };
  for (auto &c : cases) {
    std::string want = c.says.empty() ? ""
                                       : "The installation home path holds a control character " +
                                             c.says + kNoCommand + kChoose;
    EXPECT_EQ(control_refusal(c.home), want) << c.home;
  }
}

TEST_F(Preflight, RefusesEverySpellingOfAProtectedPlace) {
  struct Case {
    std::string home, says;
  } cases[] = {
      {cwd_, "is the working directory"},
      {cwd_ + "/", "is the working directory"},
      {cwd_ + "//", "is the working directory"},
      {cwd_ + "/.", "is the working directory"},
      {cwd_ + "/_0/..", "is the working directory"},
      {base_ + "//cwd/./_1/../", "is the working directory"},
      {base_ + "/cwd-link/.", "is the working directory"},
      {base_, "is the working directory"},
      {base_ + "/cwd/..", "is the working directory"},
      {"/", "is the root directory."},
      {"//", "is the root directory."},
      {"/.", "is the root directory."},
      {cwd_ + "/_0", "lies in the staged entry " + cwd_ + "/_0"},
      {base_ + "/cwd-link/_2/korvelin", "lies in the staged entry " + cwd_ + "/_2"},
      {cwd_ + "//_1/new", "lies in the staged entry " + cwd_ + "/_1"},
      {base_ + "/user", "is your home directory " + base_ + "/user or lies above it."},
      {base_ + "/user/../user/", "is your home directory " + base_ + "/user or lies above it."},
  };
  for (auto &c : cases) {
    std::string refusal = install_refusal(c.home);
    EXPECT_NE(reason(refusal).find(c.says), std::string::npos) << c.home << " -> " << refusal;
  }
}

TEST_F(Preflight, AllowsWhatRemovingCannotHurt) {
  const std::string homes[] = {
      base_ + "/new",                // nothing there yet
      base_ + "/elsewhere",          // a directory of its own
      base_ + "/elsewhere/link-to-cwd", // a link is removed, not followed
      base_ + "/elsewhere/link-to-cwd/", // however it is spelled
      base_ + "/cwd-link",           // the same
      base_ + "/user/korvelin",      // below the user's home
      cwd_ + "/sibling-of-payload",
  };
  for (auto &home : homes) EXPECT_EQ(install_refusal(home), "") << home;
}

// The limit is in bytes, and says so: a character outside ASCII takes two
// or more of them.
TEST_F(Preflight, RefusesAPathTooLongForItsMessagesInBytes) {
  std::string longest = base_ + "/" + std::string(955 - base_.size(), 'h'),
              too_long = longest + "h";
  EXPECT_EQ(install_refusal(longest), "");
  EXPECT_EQ(install_refusal(too_long),
            "The installation home path is 957 bytes long; it may have at most 956 bytes."
            "\n\nPlease choose a shorter path.");
  std::string accents = base_ + "/";
  while (accents.size() < 957)
    accents += "\xc3\xa9"; // é
  EXPECT_EQ(reason(install_refusal(accents)),
            "The installation home path is " + std::to_string(accents.size()) +
                " bytes long; it may have at most 956 bytes.");
}

TEST_F(Preflight, RefusesAControlCharacterFirst) {
  const std::string too_long = "/" + std::string(2000, 'h') + "\x01";
  rename("_1", "../moved_1"); // a payload that is not whole comes later too
  struct Case {
    std::string home, says;
  } cases[] = {
      {base_ + "/two\nlines", "(\\n, a line feed) at position " +
                                  std::to_string(base_.size() + 5) + ": " + base_ + "/two\\nlines"},
      {cwd_ + "/\t", "(\\t, a tab) at position " + std::to_string(cwd_.size() + 2) + ": " + cwd_ +
                         "/\\t"},
      {too_long, "(\\x01) at position 2002: " + too_long.substr(0, 2001) + "\\x01"},
  };
  for (auto &c : cases)
    EXPECT_EQ(install_refusal(c.home),
              "The installation home path holds a control character " + c.says +
                  ". No command that starts KORVELIN from such a home works in every shell."
                  "\n\nPlease choose a path without it.");
  rename("../moved_1", "_1");
}

TEST_F(Preflight, NamesAWorkingDirectoryWithItsControlBytesEscaped) {
  std::string odd = base_ + "/odd\nline\tand\x01";
  ASSERT_EQ(mkdir(odd.c_str(), 0755), 0);
  ASSERT_EQ(chdir(odd.c_str()), 0);
  stage_payload(".");
  EXPECT_EQ(reason(install_refusal(base_)),
            "The installation home " + base_ + " is the working directory " + base_ +
                "/odd\\nline\\tand\\x01 or lies above it: replacing it would destroy the "
                "staged payload.");
  ASSERT_EQ(chdir(cwd_.c_str()), 0);
}

TEST_F(Preflight, RefusesAPayloadThatIsNotWhole) {
  for (const char *entry : {"_0", "_1", "_2"}) {
    std::string moved = base_ + "/moved" + entry;
    ASSERT_EQ(rename(entry, moved.c_str()), 0);
    EXPECT_EQ(install_refusal(base_ + "/new"),
              "The staged payload is not whole: " + cwd_ + "/" + entry +
                  ": No such file or directory.\n\n"
                  "Start the installer in the directory that holds _0, _1 and _2.");
    ASSERT_EQ(rename(moved.c_str(), entry), 0);
  }
}

// Spellings that strings cannot see through: the checks compare identities.
TEST_F(Preflight, StagedEntryThatIsALinkProtectsWhereItLeads) {
  std::string data = base_ + "/elsewhere/data";
  mkdir(data.c_str(), 0755);
  ASSERT_EQ(rename("_0", (data + "/_0").c_str()), 0);
  ASSERT_EQ(symlink((data + "/_0").c_str(), "_0"), 0);
  for (const std::string &home : {base_ + "/elsewhere", data, data + "/_0"}) {
    std::string refusal = install_refusal(home);
    EXPECT_NE(reason(refusal).find("the staged entry " + cwd_ + "/_0"), std::string::npos)
        << home << " -> " << refusal;
  }
  EXPECT_EQ(install_refusal(base_ + "/elsewhere/other"), "");
}

TEST_F(Preflight, PlacesReachedThroughABindMountAreStillProtected) {
  std::string bound_cwd = base_ + "/bound-cwd", bound_user = base_ + "/bound-user";
  mkdir(bound_cwd.c_str(), 0755);
  mkdir(bound_user.c_str(), 0755);
  if (mount(cwd_.c_str(), bound_cwd.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
      mount((base_ + "/user").c_str(), bound_user.c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "cannot bind-mount here (needs root)";
  ASSERT_EQ(chdir(bound_cwd.c_str()), 0); // the payload's directory, reached through the mount
  setenv("HOME", bound_user.c_str(), 1);
  EXPECT_NE(reason(install_refusal(cwd_)).find("is the working directory"), std::string::npos);
  EXPECT_NE(reason(install_refusal(base_ + "/user")).find("is your home directory"),
            std::string::npos);
  ASSERT_EQ(chdir(cwd_.c_str()), 0);
  umount(bound_cwd.c_str());
  umount(bound_user.c_str());
}

TEST_F(Preflight, WorkingDirectoryLongerThanAnyPathIsStillProtected) {
  std::string top = base_ + "/deep";
  ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
  ASSERT_EQ(chdir(top.c_str()), 0);
  const std::string level(250, 'd');
  for (int i = 0; i < 20; ++i) // 5,000 characters below top: more than PATH_MAX
    ASSERT_TRUE(mkdir(level.c_str(), 0755) == 0 && chdir(level.c_str()) == 0);
  stage_payload(".");
  for (const std::string &home : {top, base_}) {
    std::string refusal = install_refusal(home);
    EXPECT_EQ(reason(refusal), "The installation home " + home + " is the working directory (a "
                               "path too long to show) or lies above it: replacing it would "
                               "destroy the staged payload.")
        << home;
  }
  EXPECT_EQ(install_refusal(base_ + "/new"), "");
}

// A home that is a mount point or has one below it: replacing it would
// delete what is mounted there, even the staged payload mounted again.
TEST_F(Preflight, RefusesAHomeThatIsOrHoldsAMountPoint) {
  struct Case {
    const char *name;
    std::string home, mounted_at; // where a mount comes first; "" for the home itself
    std::function<bool()> mount;
  } cases[] = {
      {"the staged _0 bound inside the old home", base_ + "/old", base_ + "/old/inner",
       [&] { return !mkdir((base_ + "/old").c_str(), 0755) &&
                    !mkdir((base_ + "/old/inner").c_str(), 0755) &&
                    bind_mount(cwd_ + "/_0", base_ + "/old/inner"); }},
      {"a tmpfs deep inside the old home", base_ + "/deep/", base_ + "/deep/a/b/c/fs",
       [&] { return !mkdir((base_ + "/deep").c_str(), 0755) &&
                    !mkdir((base_ + "/deep/a").c_str(), 0755) &&
                    !mkdir((base_ + "/deep/a/b").c_str(), 0755) &&
                    !mkdir((base_ + "/deep/a/b/c").c_str(), 0755) &&
                    mount_tmpfs(base_ + "/deep/a/b/c/fs"); }},
      {"a tmpfs whose path holds a space", base_ + "/spaced", base_ + "/spaced/with space",
       [&] { return !mkdir((base_ + "/spaced").c_str(), 0755) &&
                    mount_tmpfs(base_ + "/spaced/with space"); }},
      {"the home a tmpfs itself", base_ + "/fs", "", [&] { return mount_tmpfs(base_ + "/fs"); }},
      {"the home a file bound over another", base_ + "/bound-file", "",
       [&] { write_file(base_ + "/bound-file", "");
             return bind_mount(cwd_ + "/_1/public.dat", base_ + "/bound-file"); }},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.mount())
      GTEST_SKIP() << "cannot mount here (needs root)";
    std::string why = c.mounted_at.empty() ? "is a mount point"
                                           : "has a file system mounted at " + c.mounted_at;
    EXPECT_EQ(install_refusal(c.home),
              "The installation home " + c.home + " " + why +
                  ": replacing the home would delete what is mounted there.\n\n"
                  "Please unmount it first, or choose another home.");
  }
  // A mount beside the home, whose path only begins like the home's, is no matter.
  ASSERT_TRUE(mount_tmpfs(base_ + "/old-sibling"));
  mkdir((base_ + "/old-si").c_str(), 0755);
  EXPECT_EQ(install_refusal(base_ + "/old-si"), "");
  EXPECT_EQ(read_file(base_ + "/old/inner/system.dat"), "system files\n");
}

TEST_F(Preflight, RefusesAStagedEntryThatIsAMountPoint) {
  struct Case {
    const char *entry;
    std::function<bool()> mount;
  } cases[] = {
      {"_1", [] { return mount_tmpfs("_1"); }},
      {"_2", [&] { return bind_mount(base_ + "/elsewhere", "_2"); }},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.entry);
    if (!c.mount())
      GTEST_SKIP() << "cannot mount here (needs root)";
    EXPECT_EQ(install_refusal(base_ + "/new"),
              "The staged entry " + cwd_ + "/" + c.entry + " is a mount point: moving it would "
              "empty what is mounted there.\n\nPlease unmount it, stage the payload there as "
              "a plain directory, and start the installer again.");
    ASSERT_EQ(umount2(c.entry, MNT_DETACH), 0);
  }
  EXPECT_EQ(install_refusal(base_ + "/new"), "");
}

// The mount table writes a carriage return, vertical tab or form feed in a
// name as it is: a mount whose mount point or source holds one is still
// found below the home, named whole, and one beside the home is no matter.
TEST_F(Preflight, MountNamesHoldingControlBytesAreReadWhole) {
  auto dirs = [](std::initializer_list<std::string> paths) {
    for (const std::string &path : paths)
      if (mkdir(path.c_str(), 0755) != 0)
        return false;
    return true;
  };
  std::string cr_source = base_ + "/src\rdir", source = base_ + "/src\fdir";
  struct Case {
    const char *name;
    std::string home, mounted_at;
    std::function<bool()> mount;
  } cases[] = {
      {"a directory bound from a name with a carriage return", base_ + "/r", base_ + "/r/inner",
       [&] { return dirs({cr_source, base_ + "/r", base_ + "/r/inner"}) &&
                    bind_mount(cr_source, base_ + "/r/inner"); }},
      {"a tmpfs whose name holds a carriage return", base_ + "/h", base_ + "/h/a\rb",
       [&] { return dirs({base_ + "/h"}) && mount_tmpfs(base_ + "/h/a\rb"); }},
      {"a tmpfs whose name holds a vertical tab", base_ + "/v", base_ + "/v/a\vb",
       [&] { return dirs({base_ + "/v"}) && mount_tmpfs(base_ + "/v/a\vb"); }},
      {"a directory bound from a name with a form feed", base_ + "/f", base_ + "/f/inner",
       [&] { return dirs({source, base_ + "/f", base_ + "/f/inner"}) &&
                    bind_mount(source, base_ + "/f/inner"); }},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.mount())
      GTEST_SKIP() << "cannot mount here (needs root)";
    EXPECT_EQ(reason(install_refusal(c.home)),
              "The installation home " + c.home + " has a file system mounted at " +
                  c.mounted_at + ": replacing the home would delete what is mounted there.");
  }
  ASSERT_TRUE(dirs({base_ + "/side"}) && mount_tmpfs(base_ + "/side\rX"));
  EXPECT_EQ(install_refusal(base_ + "/side"), "");
}

// A file system mounted anywhere inside a staged entry: a rename would carry
// it into the home, a copy would take what is mounted there along.
TEST_F(Preflight, RefusesAStagedEntryWithAMountInside) {
  struct Case {
    const char *entry;
    std::string mounted_at;
  } cases[] = {{"_0", cwd_ + "/_0/sub"}, {"_2", cwd_ + "/_2/a/b"}};
  ASSERT_EQ(mkdir("_2/a", 0755), 0);
  for (auto &c : cases) {
    SCOPED_TRACE(c.entry);
    if (!mount_tmpfs(c.mounted_at))
      GTEST_SKIP() << "cannot mount here (needs root)";
    write_file(c.mounted_at + "/mounted.dat", "mounted files\n");
    std::vector<std::string> before = tree_snapshot(cwd_);
    EXPECT_EQ(install_refusal(base_ + "/new"),
              "The staged entry " + cwd_ + "/" + c.entry + " has a file system mounted at " +
                  c.mounted_at + ": moving the entry would take along what is mounted there."
                  "\n\nPlease unmount it, stage the payload as plain directories, and start the "
                  "installer again.");
    EXPECT_EQ(tree_snapshot(cwd_), before);
    ASSERT_EQ(umount2(c.mounted_at.c_str(), MNT_DETACH), 0);
  }
  EXPECT_EQ(install_refusal(base_ + "/new"), "");
}

// Whether the home that cannot be made in its parent is there already.
enum class Home_Is { kNew, kThere };

// Refusal of home in parent for the reason given, with the advice given.
std::string cannot_make(const std::string &home, const std::string &parent,
                        const std::string &reason, const std::string &advice,
                        Home_Is home_is = Home_Is::kNew) {
  return "The installation home " + home +
         (home_is == Home_Is::kThere ? " cannot be replaced in " : " cannot be made in ") +
         parent + ": " + reason + ".\n\n" + advice;
}

const bool kReadOnly = true; // what mount_tmpfs mounts read-only

const std::string kCreate = "Please create that directory first, or choose another home.";
const std::string kWritable = "Please choose a home on a file system that can be written.";
const std::string kYours = "Please choose a home in a directory that you may write in.";

TEST_F(Preflight, RefusesAHomeItsParentCannotTake) {
  write_file(base_ + "/elsewhere/file", "");
  mkdir((base_ + "/rw").c_str(), 0755);
  mkdir((base_ + "/rw/old").c_str(), 0755);
  mkdir((base_ + "/ro").c_str(), 0755);
  if (!mount_tmpfs(base_ + "/ro-fs", kReadOnly) || !bind_mount(base_ + "/rw", base_ + "/ro") ||
      mount(nullptr, (base_ + "/ro").c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr))
    GTEST_SKIP() << "cannot mount here (needs root)";
  struct Case {
    std::string home, refusal;
  } cases[] = {
      {base_ + "/no/such/home", cannot_make(base_ + "/no/such/home", base_ + "/no/such",
                                            "No such file or directory", kCreate)},
      {cwd_ + "/_1/no/such/place", cannot_make(cwd_ + "/_1/no/such/place", cwd_ + "/_1/no/such",
                                               "No such file or directory", kCreate)},
      {base_ + "/elsewhere/file/home",
       cannot_make(base_ + "/elsewhere/file/home", base_ + "/elsewhere/file", "Not a directory",
                   "Please choose another home.")},
      {base_ + "/ro-fs/home", cannot_make(base_ + "/ro-fs/home", base_ + "/ro-fs",
                                          "Read-only file system", kWritable)},
      {base_ + "/ro/old/", cannot_make(base_ + "/ro/old/", base_ + "/ro", "Read-only file system",
                                       kWritable, Home_Is::kThere)},
  };
  for (auto &c : cases) EXPECT_EQ(install_refusal(c.home), c.refusal);
  EXPECT_EQ(install_refusal(base_ + "/rw/old"), "") << "the same directory, mounted writable";
}

TEST_F(Preflight, RefusesAParentTheUserMayNotWriteIn) {
  chmod(std::getenv("KTEST_SCRATCH"), 0755); // the second user reaches the payload
  mkdir((base_ + "/roots").c_str(), 0755);
  mkdir((base_ + "/open").c_str(), 0755);
  chmod((base_ + "/open").c_str(), 0777);
  std::string home = base_ + "/roots/home";
  EXPECT_EQ(install_refusal(home), "") << "root may write there";
  EXPECT_TRUE(as_second_user([&] {
    std::string refusal = install_refusal(home), allowed = install_refusal(base_ + "/open/home");
    bool ok = refusal == cannot_make(home, base_ + "/roots", "Permission denied", kYours) &&
              allowed.empty();
    if (!ok)
      std::fprintf(stderr, "%s\n%s\n", refusal.c_str(), allowed.c_str());
    return ok;
  }));
}

// The payload crossing to the small file system: what it clearly needs
// there against what is free, counting what removing an old home frees.
TEST_F(Preflight, RefusesAPayloadThatClearlyCannotFit) {
  if (small_fs().empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  const std::string kMakeRoom = "Please make room there, or choose a home on another file system.";
  struct Case {
    const char *name;
    long big, shared, old; // bytes in _2/big, in a file _0 and _1 share, in the old home
    std::string says;      // {home} for the home; "" when allowed
  } cases[] = {
      {"larger than the file system", 5000000, 0, 0,
       "lies on a file system with too little room for the payload: it needs 6 MB there, and "
       "4 MB are free."},
      {"fits once the old home is gone", 2000000, 0, 3000000, ""},
      {"too large even with the old home gone", 5000000, 0, 1000000,
       "lies on a file system with too little room for the payload: it needs 6 MB there, and "
       "4 MB are free, counting what removing the old home frees."},
      {"a file under two names counts once", 0, 3000000, 0, ""},
      {"fits exactly", 0, 0, 0, ""}, // with no room left but for the three small files
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string home = small_fs() + "/home";
    write_file(cwd_ + "/_2/big", std::string(c.big, 'b'));
    write_file(cwd_ + "/_0/shared", std::string(c.shared, 's'));
    unlink((cwd_ + "/_1/shared").c_str());
    ASSERT_EQ(link((cwd_ + "/_0/shared").c_str(), (cwd_ + "/_1/shared").c_str()), 0);
    if (c.old) {
      mkdir(home.c_str(), 0755);
      write_file(home + "/old", std::string(c.old, 'o'));
    }
    std::string filler = small_fs() + "/filler";
    if (std::string(c.name) == "fits exactly") {
      struct statvfs fs;
      ASSERT_EQ(statvfs(small_fs().c_str(), &fs), 0);
      write_file(filler, std::string((fs.f_bavail - 3) * fs.f_frsize, 'f'));
    }
    EXPECT_EQ(install_refusal(home), c.says.empty() ? "" : "The installation home " + home + " " +
                                                            c.says + "\n\n" + kMakeRoom);
    if (c.old) { // the same, with nothing to remove first
      EXPECT_NE(install_refusal(small_fs() + "/other"), "");
    }
    ASSERT_EQ(run_program({"/bin/rm", "-rf", home, filler}), 0);
  }
}

// The payload going to a tmpfs of a fixed number of inodes, its root taking
// one: the entries the installation makes there (the copies', the new home,
// its journal, its record and k) against those free,
// counting what removing an old home frees; and whether the old home must
// go first for them.
TEST_F(Preflight, RefusesAPayloadWithTooFewInodesForItsEntries) {
  const std::string kDeleteFiles = "Each file takes one inode, however small: please delete "
                                   "files there, or choose a home on another file system.";
  const std::string kEach = " there, one for each file, directory and link it makes, and ";
  struct Case {
    const char *name;
    unsigned long inodes;  // nr_inodes of the home's tmpfs, 0 for no limit
    int old_files;         // files in the old home, -1 for none
    bool linked;           // _1 holds a second name of _0's file
    bool staged_there;     // the payload is staged on the tmpfs, and renamed
    std::string needs;     // what the refusal says after "it needs "; "" when allowed
    bool old_home_first;
  } cases[] = {
      {"exactly enough: the copies' 6 and 4 of its own", 11, -1, false, false, "", false},
      {"one short", 10, -1, false, false, "10" + kEach + "9 are free.", false},
      {"one to spare", 12, -1, false, false, "", false},
      {"one free", 2, -1, false, false, "10" + kEach + "1 is free.", false},
      {"a file under two names takes one", 11, -1, true, false, "", false},
      {"enough once the old home's 3 are gone", 11, 2, false, false, "", true},
      {"one to spare beside the old home", 15, 2, false, false, "", false},
      {"too few even with the old home's 2 gone", 8, 1, false, false,
       "10" + kEach + "7 are free, counting what removing the old home frees.", true},
      {"renamed: the new home, its journal, its record and k", 12, -1, false, true, "", false},
      {"renamed, one short", 11, -1, false, true, "4" + kEach + "3 are free.", false},
      {"no fixed number of inodes", 0, 5, false, false, "", false},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string fs = fresh_dir("fs"), home = fs + "/home";
    if (!mount_tmpfs_with_inodes(fs, "1m", c.inodes))
      GTEST_SKIP() << "cannot mount here (needs root)";
    std::string cwd = c.staged_there ? fs + "/cwd" : fresh_dir("cwd");
    mkdir(cwd.c_str(), 0755);
    stage_payload(cwd);
    if (c.linked) {
      ASSERT_EQ(link((cwd + "/_0/system.dat").c_str(), (cwd + "/_1/also.dat").c_str()), 0);
    }
    for (int i = 0; i < c.old_files; ++i) {
      mkdir(home.c_str(), 0755);
      write_file(home + "/old-" + std::to_string(i), "old\n");
    }
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    EXPECT_EQ(install_refusal(home),
              c.needs.empty() ? ""
                              : "The installation home " + home + " lies on a file system with "
                                "too few free inodes for the payload: it needs " + c.needs +
                                    "\n\n" + kDeleteFiles);
    EXPECT_EQ(old_home_goes_first(home), c.old_home_first);
    ASSERT_EQ(chdir(cwd_.c_str()), 0);
  }
}

// Moves within one file system are renames: they need no room.
TEST_F(Preflight, PayloadOnTheHomesFileSystemNeedsNoRoom) {
  if (small_fs().empty())
    GTEST_SKIP() << "no second file system: the tests run as root to mount one";
  std::string cwd = small_fs() + "/cwd";
  mkdir(cwd.c_str(), 0755);
  stage_payload(cwd);
  write_file(cwd + "/_2/big", std::string(3000000, 'b'));
  struct statvfs fs;
  ASSERT_EQ(statvfs(small_fs().c_str(), &fs), 0);
  write_file(small_fs() + "/filler", std::string((fs.f_bavail - 1) * fs.f_frsize, 'f'));
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  EXPECT_EQ(install_refusal(small_fs() + "/home"), "");
}

} // namespace
