// What the question counts at a home, looked at on real entries.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include "harness.h"
#include "home_contents.h"

namespace {

// A home made in a fresh directory: the entries named are made in it.
std::string home_holding(const std::vector<std::string> &names) {
  std::string home = fresh_dir("contents") + "/home";
  mkdir(home.c_str(), 0755);
  for (auto &name : names) write_file(home + "/" + name, "x\n");
  return home;
}

TEST(HomeContents, CountsWhatAnEarlierInstallationDoesNotExplain) {
  struct Case {
    std::vector<std::string> names;
    Home_Contents::Kind kind;
    long entries;
  } cases[] = {
      {{}, Home_Contents::kEmpty, 0},
      {{"k", "public", "system", "update"}, Home_Contents::kEarlierInstallation, 0},
      {{"k", "public", "system", "update", "korvelin"}, Home_Contents::kEarlierInstallation, 0},
      {{"k", "public", "system"}, Home_Contents::kEntries, 3},
      {{"k", "public", "system", "update", "mine"}, Home_Contents::kEntries, 5},
      {{"k", "public", "system", "mine"}, Home_Contents::kEntries, 4},
      {{"a", "b", "c", "d"}, Home_Contents::kEntries, 4},
      {{"k", ".k", "system.", "update"}, Home_Contents::kEntries, 4},
  };
  for (auto &c : cases) {
    std::string home = home_holding(c.names);
    for (const std::string &spelling : {home, home + "/", home + "//"}) {
      Home_Contents found = home_contents(spelling);
      EXPECT_EQ(found.kind, c.kind) << spelling << " with " << c.names.size();
      EXPECT_EQ(found.entries, c.entries) << spelling << " with " << c.names.size();
    }
  }
}

// An entry made in a home: a regular file, a directory, a symbolic link or
// a FIFO.
enum Made { kFile, kDir, kLink, kFifo };

void make(const std::string &path, Made made) {
  if (made == kFile)
    write_file(path, "x\n");
  else if (made == kDir)
    mkdir(path.c_str(), 0755);
  else if (made == kLink)
    symlink("elsewhere", path.c_str());
  else
    mkfifo(path.c_str(), 0644);
}

// An installation leaves system, public and update, of whatever kind the
// staged entries were, and its launcher k, a file; the launcher moves the
// program korvelin, a file, into the home. Anything else, or any of those
// of another kind, or one of the four missing, is not certainly an earlier
// installation, and is counted.
TEST(HomeContents, TellsAnEarlierInstallationByItsEntriesAndTheirKinds) {
  const std::vector<std::pair<std::string, Made>> installed = {
      {"k", kFile}, {"system", kDir}, {"public", kDir}, {"update", kDir}};
  struct Case {
    const char *name;
    std::vector<std::pair<std::string, Made>> more; // beside or instead of the installed four
    std::vector<std::string> without;               // of the installed four
    Home_Contents::Kind kind;
    long entries;
  } cases[] = {
      {"as_installed", {}, {}, Home_Contents::kEarlierInstallation, 0},
      {"launched", {{"korvelin", kFile}}, {}, Home_Contents::kEarlierInstallation, 0},
      {"staged_as_files", {{"system", kFile}, {"public", kFile}, {"update", kFile}}, {},
       Home_Contents::kEarlierInstallation, 0},
      {"staged_as_links", {{"system", kLink}, {"public", kLink}}, {},
       Home_Contents::kEarlierInstallation, 0},
      {"launched_and_more", {{"korvelin", kFile}, {"notes", kFile}}, {},
       Home_Contents::kEntries, 6},
      {"program_a_directory", {{"korvelin", kDir}}, {}, Home_Contents::kEntries, 5},
      {"program_a_link", {{"korvelin", kLink}}, {}, Home_Contents::kEntries, 5},
      {"launcher_a_directory", {{"k", kDir}}, {}, Home_Contents::kEntries, 4},
      {"launcher_a_link", {{"k", kLink}}, {}, Home_Contents::kEntries, 4},
      {"launcher_a_fifo", {{"k", kFifo}}, {}, Home_Contents::kEntries, 4},
      {"no_launcher", {{"korvelin", kFile}}, {"k"}, Home_Contents::kEntries, 4},
      {"no_update", {{"korvelin", kFile}}, {"update"}, Home_Contents::kEntries, 4},
      {"program_alone", {{"korvelin", kFile}}, {"k", "system", "public", "update"},
       Home_Contents::kEntries, 1},
      {"a_hidden_entry", {{".k", kFile}}, {}, Home_Contents::kEntries, 5},
  };
  for (auto &c : cases) {
    std::string home = fresh_dir(c.name) + "/home";
    mkdir(home.c_str(), 0755);
    std::map<std::string, Made> made(installed.begin(), installed.end());
    for (auto &name : c.without) made.erase(name);
    for (auto &[name, kind] : c.more) made[name] = kind;
    for (auto &[name, kind] : made) make(home + "/" + name, kind);
    Home_Contents found = home_contents(home);
    EXPECT_EQ(found.kind, c.kind) << c.name;
    EXPECT_EQ(found.entries, c.entries) << c.name;
  }
}

TEST(HomeContents, ALinkIsTakenAsTheLinkWhateverTheSlashes) {
  std::string base = fresh_dir("links");
  mkdir((base + "/folder").c_str(), 0755);
  for (const char *name : {"a", "b", "c", "d", "e"}) write_file(base + "/folder/" + name, "x\n");
  write_file(base + "/file", "x\n");
  symlink("folder", (base + "/to-folder").c_str());
  symlink("file", (base + "/to-file").c_str());
  symlink("missing", (base + "/to-nothing").c_str());
  struct Case {
    std::string home;
    Home_Contents::Kind kind;
  } cases[] = {
      {base + "/to-folder", Home_Contents::kLinkToDirectory},
      {base + "/to-folder/", Home_Contents::kLinkToDirectory},
      {base + "/to-file", Home_Contents::kLinkToOther},
      {base + "/to-file/", Home_Contents::kLinkToOther},
      {base + "/to-nothing", Home_Contents::kLinkToNothing},
      {base + "/file", Home_Contents::kNotDirectory},
      {base + "/folder/", Home_Contents::kEntries},
      {base + "/missing", Home_Contents::kNothing},
      {base + "/missing/deeper", Home_Contents::kNothing},
  };
  for (auto &c : cases) EXPECT_EQ(home_contents(c.home).kind, c.kind) << c.home;
  EXPECT_EQ(home_contents(base + "/folder").entries, 5);
}

// One of each kind of entry a home may be, made in a fresh directory, and
// what each is found to be however many slashes end its path.
TEST(HomeContents, EachKindOfEntryWhateverTheSlashes) {
  std::string base = fresh_dir("kinds");
  mkdir((base + "/empty").c_str(), 0755);
  mkdir((base + "/earlier").c_str(), 0755);
  for (const char *name : {"k", "system", "public", "update"})
    write_file(base + "/earlier/" + name, "x\n");
  mkdir((base + "/three").c_str(), 0755);
  write_file(base + "/three/file", "x\n");
  mkdir((base + "/three/folder").c_str(), 0755);
  write_file(base + "/three/folder/inside", "12345");
  mkdir((base + "/three/folder/sub").c_str(), 0755);
  symlink("file", (base + "/three/link").c_str());
  write_file(base + "/file", "x\n");
  symlink("three", (base + "/to-folder").c_str());
  symlink("file", (base + "/to-file").c_str());
  symlink("missing", (base + "/dangling").c_str());
  struct Case {
    const char *name;
    Home_Contents::Kind kind;
    long entries;
    uint64_t in_all, bytes; // at every depth
  } cases[] = {
      {"missing", Home_Contents::kNothing, 0, 0, 0},
      {"empty", Home_Contents::kEmpty, 0, 0, 0},
      {"earlier", Home_Contents::kEarlierInstallation, 0, 0, 0},
      {"three", Home_Contents::kEntries, 3, 5, 7},
      {"file", Home_Contents::kNotDirectory, 0, 0, 0},
      {"to-folder", Home_Contents::kLinkToDirectory, 0, 0, 0},
      {"to-file", Home_Contents::kLinkToOther, 0, 0, 0},
      {"dangling", Home_Contents::kLinkToNothing, 0, 0, 0},
  };
  for (auto &c : cases)
    for (const char *slashes : {"", "/", "//"}) {
      std::string home = base + "/" + c.name + slashes;
      Home_Contents found = home_contents(home);
      EXPECT_EQ(found.kind, c.kind) << home;
      EXPECT_EQ(found.entries, c.entries) << home;
      EXPECT_EQ(found.in_all, c.in_all) << home;
      EXPECT_EQ(found.bytes, c.bytes) << home;
    }
}

// A directory its reader may not list is counted as unreadable.
TEST(HomeContents, ADirectoryThatCannotBeListedIsUnreadable) {
  chmod(std::getenv("KTEST_SCRATCH"), 0755); // the second user walks through it
  std::string home = fresh_dir("unreadable") + "/home";
  mkdir(home.c_str(), 0711);
  write_file(home + "/file", "x\n");
  EXPECT_TRUE(as_second_user([&] {
    Home_Contents found = home_contents(home);
    return found.kind == Home_Contents::kEntries && found.entries == -1;
  }));
}

} // namespace
