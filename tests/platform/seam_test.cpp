// The hosted backends' fault seam on its own, with kinds of call of the
// test's own: what it counts, which call a fault takes, what the observer
// sees. The sweeps (tests/support/sweeps.h) kill and fail real runs
// through it.
#include "platform/seam.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace dos {
namespace {

constexpr int kRead = 1;
constexpr int kWrite = 2;

struct Seen {
  int which;
  std::intptr_t handle;
  std::string path;
};
std::vector<Seen> g_seen;
void Note(int which, std::intptr_t handle, const char* path) {
  g_seen.push_back({which, handle, path != nullptr ? path : "(none)"});
}

class SeamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SeamReset();
    g_seen.clear();
  }
  void TearDown() override { SeamReset(); }

  // Makes calls of the given kinds in turn: the code of each that a fault
  // took, 0 for the others.
  static std::vector<int> Make(const std::vector<int>& kinds) {
    std::vector<int> codes;
    for (int which : kinds) {
      int code = 0;
      codes.push_back(SeamEnter(which, 3, nullptr, &code) ? code : 0);
    }
    return codes;
  }
};

TEST_F(SeamTest, TheNthCallOfAnyKindFailsOnce) {
  SeamFailAtCall(3, 28);
  EXPECT_EQ(Make({kRead, kWrite, kRead, kWrite, kRead}), (std::vector<int>{0, 0, 28, 0, 0}));
  EXPECT_EQ(SeamCallCount(), 5u);
}

TEST_F(SeamTest, TheNthCallOfAKindFailsAsOftenAsAsked) {
  struct Case {
    const char* what;
    int nth;
    int times;
    std::vector<int> codes;
  };
  const Case cases[] = {
      {"the second write, once", 2, 1, {0, 0, 0, 5, 0, 0}},
      {"the first write and the one after it", 1, 2, {0, 5, 0, 5, 0, 0}},
      {"every write from the second", 2, 0, {0, 0, 0, 5, 0, 5}},
  };
  for (const Case& c : cases) {
    SeamReset();
    SeamFailNth(kWrite, c.nth, 5, c.times);
    EXPECT_EQ(Make({kRead, kWrite, kRead, kWrite, kRead, kWrite}), c.codes) << c.what;
  }
}

TEST_F(SeamTest, FaultsOfBothSortsTakeTheirCalls) {
  SeamFailNth(kRead, 1, 9);
  SeamFailAtCall(2, 28);
  EXPECT_EQ(Make({kRead, kWrite, kRead}), (std::vector<int>{9, 28, 0}));
}

TEST_F(SeamTest, TheObserverSeesEveryCallTheFailedOnesToo) {
  SeamObserve(Note);
  EXPECT_TRUE(SeamObserving());
  SeamFailAtCall(1, 28);
  int code = 0;
  EXPECT_TRUE(SeamEnter(kWrite, -1, "C:\\BBS\\USERMSGS", &code));
  EXPECT_FALSE(SeamEnter(kRead, 7, nullptr, &code));
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0].which, kWrite);
  EXPECT_EQ(g_seen[0].handle, -1);
  EXPECT_EQ(g_seen[0].path, "C:\\BBS\\USERMSGS");
  EXPECT_EQ(g_seen[1].which, kRead);
  EXPECT_EQ(g_seen[1].handle, 7);
  EXPECT_EQ(g_seen[1].path, "(none)");
}

TEST_F(SeamTest, AResetClearsFaultsTheObserverAndTheCount) {
  SeamObserve(Note);
  SeamFailAtCall(1, 28);
  SeamFailNth(kRead, 1, 9, 0);
  SeamKillAtCall(1);
  SeamReset();
  EXPECT_FALSE(SeamObserving());
  EXPECT_EQ(SeamCallCount(), 0u);
  // Were the kill still set, this process would end here.
  EXPECT_EQ(Make({kRead, kWrite}), (std::vector<int>{0, 0}));
  EXPECT_TRUE(g_seen.empty());
}

}  // namespace
}  // namespace dos
