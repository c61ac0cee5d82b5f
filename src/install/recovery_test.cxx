// What the refusal of a payload that is not whole adds: where a missing
// staged entry is whole in the home, and which leftovers that moves
// recorded may be deleted, must be kept, or looked through first.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "recovery.h"

namespace {

const std::string kWhole1 = "\nThe whole _1 is {home}/public, where an earlier installation moved "
                            "it; to install again, move it back to {cwd}/_1.";
const std::string kSpare = "\nThese leftovers of earlier installations are not needed, since a "
                           "whole copy is elsewhere; you may delete them: ";
const std::string kOnly = "\nThese leftovers of earlier installations may be all that is left of "
                          "the rest, perhaps not whole; keep them: ";
const std::string kRemoving = "\nThese leftovers of earlier installations were being removed "
                              "when their installation stopped, and may hold what was added to "
                              "the payload while it was copied; look through them before you "
                              "delete them: ";
const std::string kUncopied = "\nThese leftovers of earlier installations hold what was added "
                              "to the payload while it was copied, which no copy has; keep "
                              "them: ";

// The directories in the working directory and the home before the note
// is asked for, and the note expected. "{cwd}" and "{home}" stand for the
// two places; "=what" after a name records what a move left there.
struct Left {
  const char *name;
  std::vector<std::string> made;
  std::string note;
};

void PrintTo(const Left &l, std::ostream *os) { *os << l.name; }

std::string placed(std::string text, const std::string &cwd, const std::string &home) {
  for (auto [from, to] : {std::pair<std::string, std::string>{"{cwd}", cwd}, {"{home}", home}})
    for (size_t at; (at = text.find(from)) != std::string::npos;)
      text.replace(at, from.size(), to);
  return text;
}

class Recovery : public testing::TestWithParam<Left> {};

TEST_P(Recovery, NoteSaysWhereTheWholeCopyIsAndWhatIsLeft) {
  std::string cwd = fresh_dir("recovery-cwd"), home = fresh_dir("recovery-home");
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  for (std::string made : GetParam().made) {
    std::string what;
    if (size_t at = made.find('='); at != std::string::npos)
      what = made.substr(at + 1), made.resize(at);
    std::string path = placed(made, cwd, home);
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
    if (!what.empty()) {
      ASSERT_EQ(setxattr(path.c_str(), "user.korvelin.leftover", what.data(), what.size(), 0), 0)
          << path;
    }
  }
  EXPECT_EQ(recovery_note(cwd, home), placed(GetParam().note, cwd, home));
}

const std::vector<std::string> kStaged = {"{cwd}/_0", "{cwd}/_1", "{cwd}/_2"};

// The staged entries, and more.
std::vector<std::string> staged_and(std::vector<std::string> more) {
  more.insert(more.begin(), kStaged.begin(), kStaged.end());
  return more;
}

INSTANTIATE_TEST_SUITE_P(
    Note, Recovery,
    testing::Values(
        Left{"nothing_missing", staged_and({"{home}/system"}), ""},
        Left{"missing_and_whole_in_the_home", {"{cwd}/_0", "{cwd}/_2", "{home}/public"}, kWhole1},
        Left{"missing_and_nowhere", {"{cwd}/_0", "{cwd}/_2"}, ""},
        // A staged entry whose removal a move began is gone, whatever is left of it.
        Left{"staged_being_removed",
             {"{cwd}/_0", "{cwd}/_1=removing", "{cwd}/_2", "{home}/public"}, kWhole1},
        Left{"spare_beside_the_payload", staged_and({"{cwd}/._0.moved-away=spare"}),
             kSpare + "{cwd}/._0.moved-away."},
        // The user's own directories of such names are not the installation's to judge.
        Left{"not_recorded",
             staged_and({"{cwd}/._0.moved-away", "{home}/.system.partial-3", "{home}/system"}),
             ""},
        Left{"not_a_leftover_name",
             staged_and({"{cwd}/._0.moved-away-x=spare", "{cwd}/._0.moved=spare",
                         "{home}/.system.partial-=spare"}),
             ""},
        Left{"spare_in_both_sorted",
             staged_and({"{cwd}/._0.partial-2=spare", "{cwd}/._0.moved-away=spare",
                         "{home}/.system.moved-away-12=spare"}),
             kSpare + "{cwd}/._0.moved-away, {cwd}/._0.partial-2, {home}/.system.moved-away-12."},
        Left{"only_what_is_left", {"{cwd}/_0", "{cwd}/_2", "{cwd}/._1.moved-away=spare"},
             kOnly + "{cwd}/._1.moved-away."},
        Left{"whole_in_the_home_with_its_leftovers",
             {"{cwd}/_0", "{cwd}/_2", "{home}/public", "{cwd}/._1.partial=spare",
              "{home}/.public.moved-away=spare"},
             kWhole1 + kSpare + "{cwd}/._1.partial, {home}/.public.moved-away."},
        Left{"removing_and_uncopied",
             staged_and({"{home}/.update.moved-away=removing", "{cwd}/._2.moved-away=uncopied"}),
             kRemoving + "{home}/.update.moved-away." + kUncopied + "{cwd}/._2.moved-away."},
        Left{"every_kind_in_order",
             {"{cwd}/_0", "{cwd}/_2", "{home}/public", "{cwd}/._2.moved-away-2=uncopied",
              "{cwd}/._1.moved-away=removing", "{cwd}/._0.partial=spare"},
             kWhole1 + kSpare + "{cwd}/._0.partial." + kRemoving + "{cwd}/._1.moved-away." +
                 kUncopied + "{cwd}/._2.moved-away-2."}),
    [](const testing::TestParamInfo<Left> &info) { return std::string(info.param.name); });

} // namespace
