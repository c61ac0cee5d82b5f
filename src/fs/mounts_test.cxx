// The lines of the mount table read as the kernel writes them: fields split
// at single spaces only, names unescaped whole, whatever bytes they hold.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "mounts.h"
#include "test_support.h"

namespace {

// Every field of a parsed line, separated by "|", the optional ones by ",".
std::string fields(const Mount_line &m) {
  std::string optional;
  for (const std::string &field : m.optional)
    optional += (optional.empty() ? "" : ",") + field;
  return std::to_string(m.id) + "|" + std::to_string(m.parent) + "|" + m.device + "|" + m.root +
         "|" + m.point + "|" + m.options + "|" + optional + "|" + m.type + "|" + m.source + "|" +
         m.super_options;
}

TEST(MountTable, ReadsEveryFieldWhole) {
  struct Case {
    const char *name, *line, *fields;
  } cases[] = {
      {"optional fields",
       "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue",
       "36|35|98:0|/mnt1|/mnt2|rw,noatime|master:1|ext3|/dev/root|rw,errors=continue"},
      {"none of them", "22 1 0:21 / /proc rw,nosuid - proc proc rw",
       "22|1|0:21|/|/proc|rw,nosuid||proc|proc|rw"},
      {"several of them",
       "40 22 0:5 / /a rw shared:1 master:2 propagate_from:3 unbindable - tmpfs t rw",
       "40|22|0:5|/|/a|rw|shared:1,master:2,propagate_from:3,unbindable|tmpfs|t|rw"},
      {"carriage returns", "30 25 8:1 /src/a\rb /h/a\rb rw - ext4 /dev/\r rw",
       "30|25|8:1|/src/a\rb|/h/a\rb|rw||ext4|/dev/\r|rw"},
      {"vertical tabs and form feeds", "30 25 8:1 /\v\f /h/v\vf\f rw - ext4 s\v\f rw",
       "30|25|8:1|/\v\f|/h/v\vf\f|rw||ext4|s\v\f|rw"},
      {"escaped space, tab, line feed, backslash",
       "31 25 0:40 /a\\040b /h/s\\040t\\011n\\012b\\134x rw - fuse.my\\040fs my\\134src rw",
       "31|25|0:40|/a b|/h/s t\tn\nb\\x|rw||fuse.my fs|my\\src|rw"},
      {"escapes ending fields", "32 25 0:41 /\\134 /h/end\\040 rw - tmpfs src\\011 rw",
       "32|25|0:41|/\\|/h/end |rw||tmpfs|src\t|rw"},
      {"names made of escapes", "33 25 0:42 \\134\\134 /\\040\\040 rw - tmpfs \\040 rw",
       "33|25|0:42|\\\\|/  |rw||tmpfs| |rw"},
      {"a root named -", "34 25 0:43 - /p rw - tmpfs t rw", "34|25|0:43|-|/p|rw||tmpfs|t|rw"},
      {"a namespace's root", "35 25 0:4 net:[4026531840] /run/netns/a rw - nsfs nsfs rw",
       "35|25|0:4|net:[4026531840]|/run/netns/a|rw||nsfs|nsfs|rw"},
      {"no source", "36 25 0:44 / /e rw - tmpfs  rw,size=4k",
       "36|25|0:44|/|/e|rw||tmpfs||rw,size=4k"},
      {"super options with a space, kept whole", "37 25 0:45 / /f rw - fuse s rw,a=b c",
       "37|25|0:45|/|/f|rw||fuse|s|rw,a=b c"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    Mount_line m;
    ASSERT_TRUE(parse_mount_line(c.line, &m)) << c.line;
    EXPECT_EQ(fields(m), c.fields);
  }
}

TEST(MountTable, RefusesLinesTheKernelDoesNotWrite) {
  const char *const lines[] = {
      "",
      "22 1 0:21 / /proc rw",                         // too few fields
      "22 1 0:21 / /proc rw master:1 proc proc rw",   // no separator
      "22 1 0:21 / /proc rw - proc proc",             // no super options
      "x 1 0:21 / /proc rw - proc proc rw",           // a mount ID that is no number
      "22 -1 0:21 / /proc rw - proc proc rw",         // nor a parent ID
      "22 1 021 / /proc rw - proc proc rw",           // a device without its colon
      "22 1 0: / /proc rw - proc proc rw",            // without its minor
      "22 1 0:21 /  /proc rw - proc proc rw",         // two spaces: an empty mount point
      "22 1 0:21 / proc rw - proc proc rw",           // a relative mount point
      "22 1 0:21 / /proc rw  - proc proc rw",         // an empty optional field
      "22 1 0:21 / /h/a\\b rw - proc proc rw",        // a backslash that begins no escape
      "22 1 0:21 / /h/a\\04 rw - proc proc rw",       // an escape cut short by the field's end
      "22 1 0:21 / /h/a\\ rw - proc proc rw",         // a backslash that ends the field
      "22 1 0:21 / /h/a\\000 rw - proc proc rw",      // a NUL, which no name holds
      "22 1 0:21 / /h/a\\400 rw - proc proc rw",      // no byte at all
      "22 1 0:21 \\8 /h rw - proc proc rw",           // a bad escape in the root
      "22 1 0:21 / /h rw - proc s\\9 rw",             // and in the source
  };
  for (const char *line : lines) {
    Mount_line m;
    EXPECT_FALSE(parse_mount_line(line, &m)) << line;
  }
}

// Each escape the kernel writes stands for its one byte, wherever it stands
// in a name.
TEST(MountTable, UnescapesEachEscape) {
  const struct {
    const char *escaped, *name;
  } cases[] = {
      {"/\\040", "/ "},
      {"/\\011", "/\t"},
      {"/\\012", "/\n"},
      {"/\\134", "/\\"},
      {"/a\\040b", "/a b"},
      {"/\\134040", "/\\040"}, // an escaped backslash begins no escape of its own
      {"/\\040\\040", "/  "},
  };
  for (const auto &c : cases) {
    Mount_line m;
    std::string line = std::string("40 25 0:46 / ") + c.escaped + " rw - tmpfs t rw";
    ASSERT_TRUE(parse_mount_line(line, &m)) << line;
    EXPECT_EQ(m.point, c.name) << c.escaped;
  }
}

// A mount is below a path only where the path is one of its directories: a
// mount at /a lies below /a and its parent, never below /ab.
TEST(MountTable, MountAtANameIsNotBelowALongerName) {
  char real[PATH_MAX];
  ASSERT_NE(realpath(fresh_dir("mounts").c_str(), real), nullptr);
  std::string dir = real;
  ASSERT_EQ(mkdir((dir + "/ab").c_str(), 0755), 0);
  if (!mount_tmpfs(dir + "/a"))
    GTEST_SKIP() << "cannot mount here (needs root)";
  const struct {
    std::string path;
    bool listed;
  } cases[] = {{dir + "/a", true}, {dir, true}, {dir + "/ab", false}};
  for (const auto &c : cases) {
    std::vector<std::string> found;
    ASSERT_TRUE(mounts_below(c.path, &found)) << c.path;
    EXPECT_EQ(std::count(found.begin(), found.end(), dir + "/a"), c.listed ? 1 : 0) << c.path;
  }
  umount2((dir + "/a").c_str(), MNT_DETACH);
}

} // namespace
