// The checks before an installation, for every spelling of a path: the
// toolkit's chooser tidies the paths it returns, but the checks must not rely
// on that.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"
#include "preflight.h"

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
      cwd_ + "/_1/no/such/place",     // creating it will fail: nothing is touched
      base_ + "/cwd-link",           // the same
      base_ + "/no/such/parent/home", // creating it will fail and say so
      base_ + "/user/korvelin",      // below the user's home
      cwd_ + "/sibling-of-payload",
  };
  for (auto &home : homes) EXPECT_EQ(install_refusal(home), "") << home;
}

TEST_F(Preflight, RefusesAPathTooLongForItsMessages) {
  std::string longest = "/" + std::string(955, 'h'), too_long = longest + "h";
  EXPECT_EQ(install_refusal(longest), "");
  EXPECT_EQ(install_refusal(too_long),
            "The installation home path is 957 characters long; it may have at most 956."
            "\n\nPlease choose a shorter path.");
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

} // namespace
