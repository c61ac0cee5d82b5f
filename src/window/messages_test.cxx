// The texts that speak of the home.
#include <gtest/gtest.h>

#include "home_contents.h"
#include "messages.h"

namespace {

// The limits count bytes, and a character outside ASCII takes several.
TEST(Texts, LongChoiceSaysWhatTheFieldKeptInBytes) {
  // With field_full false, field_most goes unused: 32767 appears nowhere in the expected text,
  // only the length 5000 and the limit 4095.
  EXPECT_EQ(long_choice_text(5000, 4095, false, 32767),
            "The chosen path is 5000 bytes long; a home path may have at most 4095 bytes.\n\n"
            "Please choose a shorter path.");
  // With field_full true, the length gives way to what the field keeps, so 32798 must not appear.
  // It can exceed the field's 32767 because a typed name gains the chooser's directory in front
  // when it is made absolute.
  EXPECT_EQ(long_choice_text(32798, 4095, true, 32767),
            "The chosen name fills the chooser's name field, which keeps at most 32767 "
            "bytes and cuts off the rest of a longer name; a home path may have at most "
            "4095 bytes.\n\nPlease choose a shorter path.");
}

TEST(Texts, NumbersAndAmountsOfData) {
  // The sizes sit on both sides of each rounding step. 99,949 gives (999,490 + 500) / 1000 = 999
  // tenths, so 99.9 kB; 99,950 gives 1000 tenths, which is too many for a decimal, so 100 kB.
  // 999,499 rounds to 999 kB, while 999,500 would round to 1000 kB and so moves on to 1.0 MB. The
  // largest uint64_t times ten no longer fits 64 bits, so that row holds only while data_size
  // works in 128 bits.
  struct Case {
    uint64_t number;
    std::string grouped, size;
  } cases[] = {
      {0, "0", "0 bytes"},
      {1, "1", "1 byte"},
      {999, "999", "999 bytes"},
      {1000, "1,000", "1.0 kB"},
      {12'345, "12,345", "12.3 kB"},
      {99'949, "99,949", "99.9 kB"},
      {99'950, "99,950", "100 kB"},
      {999'499, "999,499", "999 kB"},
      {999'500, "999,500", "1.0 MB"},
      {50'557, "50,557", "50.6 kB"},
      {340'000'000, "340,000,000", "340 MB"},
      {1'234'567'890, "1,234,567,890", "1.2 GB"},
      {7'300'000'000'000, "7,300,000,000,000", "7.3 TB"},
      {UINT64_MAX, "18,446,744,073,709,551,615", "18.4 EB"},
  };
  for (auto &c : cases) {
    EXPECT_EQ(grouped(c.number), c.grouped);
    EXPECT_EQ(data_size(c.number), c.size) << c.number;
  }
}

// Every question names the home it makes or replaces, and a home of
// entries is counted at every depth, with its data.
TEST(Texts, QuestionSaysWhereAndWhatTheInstallationDeletes) {
  using C = Home_Contents;
  const std::string ask = "Start KORVELIN installation?";
  const std::string deleted = "\nEverything in it will be deleted.";
  // The total at every depth is told only when it exceeds the count of top entries: 1 entry with 1
  // in all shows no total, 1 entry with 2 in all does. A final slash stays in the shown home as
  // given, and a line feed in a name comes out as a backslash and an n, so that it cannot pass for
  // one of the question's own line breaks.
  struct Case {
    // Rows that give only a kind and a count leave in_all and bytes at their default of zero.
    C contents;
    std::string home, says;
  } cases[] = {
      {{C::kNothing, 0}, "/x/home", "\n\n/x/home does not exist yet and will be made."},
      {{C::kEmpty, 0}, "/x/home/", "\n\n/x/home/ is an empty folder, which will be replaced."},
      {{C::kEarlierInstallation, 0}, "/h",
       "\n\n/h holds an earlier installation of KORVELIN, which will be replaced."},
      {{C::kEntries, 1, 1, 2}, "/h", "\n\n/h exists and holds 1 entry (2 bytes)." + deleted},
      {{C::kEntries, 5, 5, 0}, "/h", "\n\n/h exists and holds 5 entries (0 bytes)." + deleted},
      {{C::kEntries, 3, 50'557, 1'234'567'890}, "/x/home/",
       "\n\n/x/home/ exists and holds 3 entries, 50,557 files and folders in all (1.2 GB)." +
           deleted},
      {{C::kEntries, 1, 2, 1000}, "/h",
       "\n\n/h exists and holds 1 entry, 2 files and folders in all (1.0 kB)." + deleted},
      {{C::kEntries, 12'000, 12'000, 999}, "/h",
       "\n\n/h exists and holds 12,000 entries (999 bytes)." + deleted},
      {{C::kEntries, -1}, "/h", "\n\n/h exists and cannot be read.\nEverything in it will be deleted."},
      {{C::kNotDirectory, 0}, "/h", "\n\n/h exists and is not a folder.\nIt will be deleted."},
      {{C::kLinkToDirectory, 0}, "/d/link/",
       "\n\n/d/link/ is a link to a folder; the link will be replaced, the folder it leads to "
       "and its contents stay."},
      {{C::kLinkToOther, 0}, "/d/link",
       "\n\n/d/link is a link to a file; the link will be replaced, the file it leads to stays."},
      {{C::kLinkToNothing, 0}, "/d/link",
       "\n\n/d/link is a link that leads nowhere; the link will be replaced."},
      {{C::kEntries, 2, 2, 4}, "/a\nb", "\n\n/a\\nb exists and holds 2 entries (4 bytes)." + deleted},
      {{C::kNothing, 0}, "/a\nb", "\n\n/a\\nb does not exist yet and will be made."},
  };
  // old_home_first is left at its default of false, so the paragraph about the disk's room must be
  // absent; the comparison is of the whole text.
  for (auto &c : cases) EXPECT_EQ(question_text(c.home, c.contents), ask + c.says) << c.home;
}

// Only a directory's entries are counted: for every other kind the count
// says nothing, and a count of none is said as it is.
TEST(Texts, QuestionTellsEachKindWhateverTheCount) {
  using C = Home_Contents;
  const std::string ask = "Start KORVELIN installation?";
  const std::string deleted = "\nEverything in it will be deleted.";
  struct Case {
    C::Kind kind;
    // The count -1 must be caught before it is converted to unsigned, where it would become a huge
    // number of entries.
    long entries;
    std::string says;
  } cases[] = {
      {C::kEntries, 0, "\n\n/h exists and holds 0 entries (0 bytes)." + deleted},
      {C::kEntries, 1, "\n\n/h exists and holds 1 entry (0 bytes)." + deleted},
      {C::kEntries, 2, "\n\n/h exists and holds 2 entries (0 bytes)." + deleted},
      {C::kEntries, -1, "\n\n/h exists and cannot be read." + deleted},
  };
  for (auto &c : cases)
    EXPECT_EQ(question_text("/h", {c.kind, c.entries}), ask + c.says) << c.entries;
  struct Uncounted {
    C::Kind kind;
    std::string says;
  } uncounted[] = {
      {C::kNothing, "\n\n/h does not exist yet and will be made."},
      {C::kEmpty, "\n\n/h is an empty folder, which will be replaced."},
      {C::kEarlierInstallation,
       "\n\n/h holds an earlier installation of KORVELIN, which will be replaced."},
      {C::kNotDirectory, "\n\n/h exists and is not a folder.\nIt will be deleted."},
      {C::kLinkToDirectory, "\n\n/h is a link to a folder; the link will be replaced, the "
                            "folder it leads to and its contents stay."},
      {C::kLinkToOther,
       "\n\n/h is a link to a file; the link will be replaced, the file it leads to stays."},
      {C::kLinkToNothing, "\n\n/h is a link that leads nowhere; the link will be replaced."},
  };
  // Even -1, which means unreadable for a directory of entries, must leave these texts as they
  // are.
  for (auto &u : uncounted)
    for (long entries : {0L, 1L, 2L, -1L})
      EXPECT_EQ(question_text("/h", {u.kind, entries}), ask + u.says)
          << u.kind << " with " << entries;
}

// The completion's words stay; the command is on its own line, and the C
// shell's note follows only where it is missing.
TEST(Texts, CompletionShowsTheCommandAndWhatItNeeds) {
  // The text ends in a space, which sets the command one column in on its line.
  const std::string done = "KORVELIN installation has completed.  To launch the program:\n\n ";
  // The shell's path is written out here while completion_text takes it from kLauncherShell, so
  // changing that constant fails this test until the note is changed too.
  const std::string note = "\n\nStarting the program needs the C shell /bin/csh, which this "
                           "system does not have. Please install it first: Debian's tcsh or csh "
                           "package provides it (for example: sudo apt-get install tcsh).";
  // A plain path stays unquoted. An apostrophe closes the single quotes, follows as \' and opens
  // them again, and %s passes through as ordinary text. The byte 0xff, octal 377, is made by a
  // printf in backquotes, so the command itself holds only ASCII.
  struct Case {
    std::string home;
    bool missing;
    std::string command, text;
  } cases[] = {
      {"/opt/kv", false, "/opt/kv/k &", done + "/opt/kv/k &"},
      {"/opt/kv", true, "/opt/kv/k &", done + "/opt/kv/k &" + note},
      {"/h/Anna's %s", false, "'/h/Anna'\\''s %s/k' &", done + "'/h/Anna'\\''s %s/k' &"},
      {"/h/\xff", false, "'/h/'\"`printf '\\377'`\"'/k' &",
       done + "'/h/'\"`printf '\\377'`\"'/k' &"},
  };
  for (auto &c : cases) {
    EXPECT_EQ(completion_command(c.home), c.command) << c.home;
    EXPECT_EQ(completion_text(c.home, c.missing), c.text) << c.home;
  }
}

// The question deletes what the home holds, the entry that is the home, or
// the old home before the new installation is complete, and says so: it
// tells that something will be deleted exactly when it deletes something.
TEST(Texts, QuestionDeletesWhatItSaysItDeletes) {
  using C = Home_Contents;
  // Being replaced does not count as being deleted: an empty folder, an earlier installation and a
  // link give false on their own, and true once old_home_first is set. A new kind needs a row
  // here, since question_deletes answers false for kinds it does not name.
  struct Case {
    C contents;
    bool old_home_first, deletes;
  } cases[] = {
      {{C::kNothing, 0}, false, false},
      {{C::kEmpty, 0}, false, false},
      {{C::kEarlierInstallation, 0}, false, false},
      {{C::kLinkToDirectory, 0}, false, false},
      {{C::kLinkToOther, 0}, false, false},
      {{C::kLinkToNothing, 0}, false, false},
      {{C::kEntries, 3}, false, true},
      {{C::kEntries, -1}, false, true},
      {{C::kNotDirectory, 0}, false, true},
      {{C::kNothing, 0}, true, true},
      {{C::kEmpty, 0}, true, true},
      {{C::kEarlierInstallation, 0}, true, true},
      {{C::kLinkToDirectory, 0}, true, true},
      {{C::kEntries, 3}, true, true},
  };
  for (auto &c : cases) {
    std::string text = question_text("/h", c.contents, c.old_home_first);
    EXPECT_EQ(question_deletes(c.contents, c.old_home_first), c.deletes) << text;
    // The search works both ways: a text that gains or loses the word without question_deletes
    // following fails. It relies on the texts for replaced homes avoiding " deleted", and on the
    // home /h not containing it.
    EXPECT_EQ(text.find(" deleted") != std::string::npos, c.deletes) << text;
  }
}

} // namespace
