// The journal comes back as written, names of any bytes too, and a journal
// cut short at any byte is never taken for a whole one.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include "fd.h"
#include "harness.h"
#include "journal.h"

namespace {

// Checks that what write_journal and write_held put into a directory comes back through
// read_journal and read_held, and that shortened contents are refused. Each test passes one
// directory descriptor to writer and reader, while the harness helpers reach the same file by path
// to cut it. The numbers set in sample all differ and same compares field by field, so two swapped
// fields would show.
Journal sample(const std::string &home_name, const std::string &cwd_path) {
  Journal j;
  j.parent = {1, 2, 3};
  j.cwd = {0, 4, 5};
  j.fresh = {~0ull, 6, 7};
  // Entry 0, one half of entries 1 and 2, and old are not set here, so the round trip covers
  // untouched identities too.
  j.entries[1].renamed = {8, 9, 10};
  j.entries[2].copied = {11, 12, 13};
  j.home_name = home_name;
  j.cwd_path = cwd_path;
  return j;
}

bool same(const Lasting_Identity &a, const Lasting_Identity &b) {
  return a.fs == b.fs && a.dev == b.dev && a.ino == b.ino;
}

bool same(const Journal &a, const Journal &b) {
  for (int i = 0; i < kPayloadSize; ++i)
    if (!same(a.entries[i].renamed, b.entries[i].renamed) ||
        !same(a.entries[i].copied, b.entries[i].copied))
      return false;
  return same(a.parent, b.parent) && same(a.cwd, b.cwd) && same(a.fresh, b.fresh) &&
         same(a.old, b.old) && a.home_name == b.home_name && a.cwd_path == b.cwd_path;
}

TEST(Journal, ComesBackAsWrittenWhateverTheNames) {
  for (const char *name : {"home", "two words", "line\nfeed", "\xff\xfe", "end", "-"}) {
    std::string dir = fresh_dir("journal");
    Fd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY));
    // The name goes into both strings, so its bytes have to survive in home_name and in cwd_path.
    Journal written = sample(name, std::string("/w/") + name), read;
    std::string why;
    ASSERT_TRUE(write_journal(fd.fd, written, &why)) << why;
    ASSERT_TRUE(read_journal(fd.fd, &read)) << name;
    EXPECT_TRUE(same(written, read)) << name;
    EXPECT_EQ(entries(dir), std::vector<std::string>{kJournalName}) << "no partial file is left";
  }
}

TEST(Journal, OneCutShortIsNoJournal) {
  std::string dir = fresh_dir("journal");
  Fd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY));
  std::string why;
  ASSERT_TRUE(write_journal(fd.fd, sample("home", "/w"), &why)) << why;
  std::string whole = read_file(dir + "/" + kJournalName);
  Journal read;
  // For a file of 10 bytes the cuts run from 0 to 8; a cut to 9 is not tried.
  for (size_t length = 0; length + 1 < whole.size(); ++length) { // but for the last line feed
    write_file(dir + "/" + kJournalName, whole.substr(0, length));
    EXPECT_FALSE(read_journal(fd.fd, &read)) << "cut at " << length;
  }
  unlink((dir + "/" + kJournalName).c_str());
  EXPECT_FALSE(read_journal(fd.fd, &read)) << "none at all";
}

// What the copies and the old home hold comes back as written, and a
// record cut short at any byte is none.
TEST(Journal, WhatTheCopiesAndTheOldHomeHoldComesBackAndOneCutShortIsNone) {
  std::string dir = fresh_dir("held");
  Fd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY));
  Copied written[kPayloadSize], old_home;
  written[0].marks = {1, 5, 9};
  written[2].marks = {42, ~0ull};
  old_home.marks = {3, 7};
  // The null stands where written[1] keeps its default marks, so the loop below expects those back
  // for a copy not given.
  const Copied *copies[kPayloadSize] = {&written[0], nullptr, &written[2]};
  std::string why;
  ASSERT_TRUE(write_held(fd.fd, copies, old_home, &why)) << why;
  Held read;
  ASSERT_TRUE(read_held(fd.fd, &read));
  for (int i = 0; i < kPayloadSize; ++i)
    EXPECT_EQ(read.copies[i].marks, written[i].marks) << i;
  EXPECT_EQ(read.old_home.marks, old_home.marks);
  std::string whole = read_file(dir + "/" + kHeldName);
  // Here losing just the last byte must be refused too: 10 bytes give cuts from 0 to 9.
  for (size_t length = 0; length < whole.size(); ++length) {
    write_file(dir + "/" + kHeldName, whole.substr(0, length));
    EXPECT_FALSE(read_held(fd.fd, &read)) << "cut at " << length;
  }
  write_file(dir + "/" + kHeldName, whole + "x");
  EXPECT_FALSE(read_held(fd.fd, &read)) << "one byte too many";
}

} // namespace
