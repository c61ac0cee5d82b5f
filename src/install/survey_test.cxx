// The record of one pass over an installation's places: what a walk finds,
// and which walks are taken again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"
#include "measure.h"
#include "preflight.h"
#include "room.h"
#include "survey.h"

namespace {

// A working directory with the payload, the process inside it, and a home
// beside it that holds a file and a folder with two files.
class Survey_Test : public testing::Test {
protected:
  void SetUp() override {
    base_ = fresh_dir("survey");
    cwd_ = base_ + "/cwd";
    home_ = base_ + "/home";
    mkdir(cwd_.c_str(), 0755);
    stage_payload(cwd_);
    mkdir(home_.c_str(), 0755);
    write_file(home_ + "/notes", "12345\n");
    mkdir((home_ + "/deep").c_str(), 0755);
    write_file(home_ + "/deep/a", "abc");
    write_file(home_ + "/deep/b", "");
    ASSERT_EQ(chdir(cwd_.c_str()), 0);
  }
  std::string base_, cwd_, home_;
};

// One walk tells what each of the separate measures tells.
TEST_F(Survey_Test, OneWalkTellsWhatEachMeasureTells) {
  Survey survey;
  renew_survey(home_, &survey);
  const Tree_Measure &home = survey.home.tree;
  EXPECT_EQ(home.listed, 2);
  EXPECT_EQ(home.removal, tree_work(home_, Work_Kind::kRemoval));
  EXPECT_EQ(home.move_across, tree_work(home_, Work_Kind::kMoveAcross));
  EXPECT_EQ(home.move_across.bytes, 9u);
  Room room = room_taken({home_});
  EXPECT_EQ(home.room.bytes, room.bytes);
  EXPECT_EQ(home.room.entries, room.entries);
  EXPECT_EQ(home.directories.size(), 1u);
  for (int i = 0; i < kPayloadSize; ++i) {
    EXPECT_EQ(survey.staged[i].move_across, tree_work(kPayload[i].staged, Work_Kind::kMoveAcross));
    Room staged = room_taken({kPayload[i].staged});
    EXPECT_EQ(survey.staged[i].room.entries, staged.entries) << kPayload[i].staged;
  }
}

// A file that two staged entries hold takes room once, as room_taken counts it.
TEST_F(Survey_Test, AFileTwoTreesHoldTakesRoomOnce) {
  write_file(cwd_ + "/_0/shared", std::string(8192, 'x'));
  ASSERT_EQ(link((cwd_ + "/_0/shared").c_str(), (cwd_ + "/_1/shared").c_str()), 0);
  Survey survey;
  renew_survey(home_, &survey);
  Room together = room_of({&survey.staged[0], &survey.staged[1], &survey.staged[2]});
  Room walked = room_taken({"_0", "_1", "_2"});
  EXPECT_EQ(together.entries, walked.entries);
  EXPECT_EQ(together.bytes, walked.bytes);
}

// A renewal walks only what changed: a change deep in the home that leaves
// its top as it was is not seen, which shows the walk was not taken again;
// a change at its top, a staged entry replaced or a mount over the home, is.
TEST_F(Survey_Test, RenewalWalksAgainOnlyWhatChanged) {
  Survey survey;
  renew_survey(home_, &survey);
  Survey first = survey;
  write_file(home_ + "/deep/c", "more");
  renew_survey(home_, &survey);
  EXPECT_EQ(survey.home.tree.removal, first.home.tree.removal) << "the home was walked again";
  write_file(home_ + "/top", "x");
  renew_survey(home_, &survey);
  EXPECT_EQ(survey.home.tree.removal.removed, first.home.tree.removal.removed + 2);
  EXPECT_EQ(survey.home.tree.listed, 3);

  write_file(cwd_ + "/_1/deeper", "x"); // _1's top changes: it alone is walked again
  write_file(cwd_ + "/_0/" + entries(cwd_ + "/_0")[0] + ".x", "x");
  Survey before = survey;
  ASSERT_EQ(rename("_2", "_2.old"), 0);
  ASSERT_EQ(mkdir("_2", 0755), 0);
  renew_survey(home_, &survey);
  EXPECT_EQ(survey.staged[2].removal.removed, 1u) << "the new _2 was walked";
  EXPECT_EQ(survey.staged[1].removal.removed, before.staged[1].removal.removed + 1);

  if (!mount_tmpfs(home_ + "/deep"))
    GTEST_SKIP() << "no mount can be made here";
  renew_survey(home_, &survey);
  EXPECT_EQ(survey.home.tree.removal, before.home.tree.removal) << "the checks refuse it";
  if (!mount_tmpfs(home_))
    GTEST_SKIP() << "no mount can be made here";
  renew_survey(home_, &survey);
  EXPECT_EQ(survey.home.tree.removal.removed, 1u) << "the empty tmpfs was walked";
}

// A survey of another home than the one it was taken for is taken again.
TEST_F(Survey_Test, AnotherHomeIsWalkedAfresh) {
  Survey survey;
  renew_survey(home_, &survey);
  renew_survey(base_ + "/new", &survey);
  EXPECT_FALSE(survey.home.tree.exists);
  EXPECT_EQ(survey.home_path, base_ + "/new");
}

// A walk stopped as it goes enters no more directories; the survey is then
// stopped, the checks refuse, and the next renewal walks everything whole.
TEST_F(Survey_Test, AStoppedWalkEntersNoMoreAndIsTakenWholeNextTime) {
  for (int i = 0; i < 20; ++i)
    mkdir((home_ + "/d" + std::to_string(i)).c_str(), 0755);
  int entered = 0;
  auto stop_at_the_third = [&entered] { return ++entered > 2; };
  Survey survey;
  renew_survey(home_, &survey, stop_at_the_third);
  EXPECT_TRUE(survey.stopped);
  EXPECT_FALSE(survey.taken);
  EXPECT_TRUE(survey.home.tree.stopped);
  EXPECT_LT(survey.home.tree.removal.removed, 24u) << "it went on after the stop";
  entered = 0;
  EXPECT_EQ(install_refusal(home_, &survey, stop_at_the_third),
            "The checks of " + home_ + " were stopped before their end.");
  renew_survey(home_, &survey);
  EXPECT_FALSE(survey.stopped);
  EXPECT_TRUE(survey.taken);
  EXPECT_EQ(survey.home.tree.removal, tree_work(home_, Work_Kind::kRemoval));
}

} // namespace
