// The texts that speak of the home, and what the question counts in it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"
#include "home_contents.h"
#include "messages.h"

namespace {

TEST(Texts, LongChoiceSaysWhatTheFieldKept) {
  EXPECT_EQ(long_choice_text(5000, 4095, false, 32767),
            "The chosen path is 5000 characters long; a home path may have at most 4095.\n\n"
            "Please choose a shorter path.");
  EXPECT_EQ(long_choice_text(32798, 4095, true, 32767),
            "The chosen name fills the chooser's name field, which keeps at most 32767 "
            "characters and cuts off the rest of a longer name; a home path may have at most "
            "4095.\n\nPlease choose a shorter path.");
}

TEST(Texts, QuestionSaysWhatTheInstallationDeletes) {
  using C = Home_Contents;
  const std::string ask = "Start KORVELIN installation?";
  struct Case {
    C contents;
    std::string home, says;
  } cases[] = {
      {{C::kNothing, 0}, "/h", ""},
      {{C::kEntries, 1}, "/h", "\n\n/h exists and holds 1 entry.\nEverything in it will be deleted."},
      {{C::kEntries, 5}, "/h", "\n\n/h exists and holds 5 entries.\nEverything in it will be deleted."},
      {{C::kEntries, -1}, "/h", "\n\n/h exists and cannot be read.\nEverything in it will be deleted."},
      {{C::kNotDirectory, 0}, "/h", "\n\n/h exists and is not a folder.\nIt will be deleted."},
      {{C::kLinkToDirectory, 0}, "/d/link/",
       "\n\n/d/link/ is a link to a folder; the link will be replaced, the folder it leads to "
       "and its contents stay."},
      {{C::kLinkToOther, 0}, "/d/link",
       "\n\n/d/link is a link to a file; the link will be replaced, the file it leads to stays."},
      {{C::kLinkToNothing, 0}, "/d/link",
       "\n\n/d/link is a link that leads nowhere; the link will be replaced."},
      {{C::kEntries, 2}, "/a\nb", "\n\n/a\\nb exists and holds 2 entries.\nEverything in it will be deleted."},
  };
  for (auto &c : cases) EXPECT_EQ(question_text(c.home, c.contents), ask + c.says) << c.home;
}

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
      {{}, Home_Contents::kNothing, 0},
      {{"k", "public", "system", "update"}, Home_Contents::kNothing, 0},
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

} // namespace
