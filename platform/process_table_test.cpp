#include "platform/process_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>


namespace {

struct ENTRY {
  int pid, parent;
  double user, kernel, swap, ws;
  const char* name;
};

PROCESS_TABLE make_table(std::initializer_list<ENTRY> entries) {
  PROCESS_TABLE table;
  for (const ENTRY& e : entries) {
    PROCESS_RECORD r;
    r.pid = e.pid;
    r.parent_pid = e.parent;
    r.user_seconds = e.user;
    r.kernel_seconds = e.kernel;
    r.swap_bytes = e.swap;
    r.working_set_bytes = e.ws;
    snprintf(r.image_name, sizeof r.image_name, "%s", e.name);
    table[e.pid] = r;
  }
  link_children(table);
  return table;
}

std::vector<int> descendants(PROCESS_TABLE table, int pid) {
  std::vector<int> out;
  walk_descendants(table, pid, out);
  return out;
}

TEST(ProcessTable, DescendantsAreDepthFirstWithChildrenInPidOrder) {
  PROCESS_TABLE t = make_table({{1, 0, 0, 0, 0, 0, "root"},
                                {5, 1, 0, 0, 0, 0, "b"},
                                {3, 1, 0, 0, 0, 0, "a"},
                                {7, 3, 0, 0, 0, 0, "a1"},
                                {4, 5, 0, 0, 0, 0, "b1"},
                                {9, 2, 0, 0, 0, 0, "orphan"}});
  EXPECT_EQ(descendants(t, 1), (std::vector<int>{3, 7, 5, 4}));
  EXPECT_EQ(descendants(t, 3), (std::vector<int>{7}));
  EXPECT_TRUE(descendants(t, 9).empty());
  EXPECT_TRUE(descendants(t, 42).empty());
}

TEST(ProcessTable, ReusedParentIdLoopNeverListsTheStartingProcess) {
  // 30 reused the id of 10's long-gone parent, so the parent links form a loop.
  PROCESS_TABLE t = make_table({{10, 30, 0, 0, 0, 0, "x"},
                                {20, 10, 0, 0, 0, 0, "y"},
                                {30, 20, 0, 0, 0, 0, "z"}});
  EXPECT_EQ(descendants(t, 10), (std::vector<int>{20, 30}));
}

TEST(ProcessTable, ChildOlderThanTheHolderOfItsParentIdIsNotItsChild) {
  struct CASE {
    long long parent_created, child_created;
    bool linked;
  } cases[] = {
      {200, 100, false},  // the parent id was reused after the child's real parent ended
      {100, 200, true},
      {100, 100, true},
      {0, 100, true},  // a time not known links by id alone
      {200, 0, true},
  };
  for (const CASE& c : cases) {
    PROCESS_TABLE t;
    t[10].pid = 10;
    t[10].create_time = c.parent_created;
    t[20].pid = 20;
    t[20].parent_pid = 10;
    t[20].create_time = c.child_created;
    link_children(t);
    EXPECT_EQ(descendants(t, 10), c.linked ? std::vector<int>{20} : std::vector<int>{})
        << c.parent_created << " " << c.child_created;
  }
}

TEST(ProcessTable, IdleProcessIsItsOwnChildButWalksEnd) {
  PROCESS_TABLE t = make_table({{0, 0, 0, 0, 0, 0, ""}, {4, 0, 0, 0, 0, 0, "System"}});
  EXPECT_EQ(t[0].child_pids, (std::vector<int>{0, 4}));
  EXPECT_EQ(descendants(t, 0), (std::vector<int>{4}));
}

TEST(ProcessTable, TreeTotalsSumTimesAndTakeLargestChildSizes) {
  PROCESS_TABLE t = make_table({{10, 1, 1.0, 0.5, 100, 1000, "root"},
                                {11, 10, 2.0, 0.0, 300, 500, "c1"},
                                {12, 10, 3.0, 0.0, 50, 2000, "c2"},
                                {13, 11, 0.0, 4.0, 10, 10, "g1"},
                                {20, 1, 100, 100, 9999, 9999, "other"}});
  PROCESS_RECORD r;
  r.pid = 10;
  add_tree_totals(r, nullptr, t, nullptr);
  EXPECT_DOUBLE_EQ(r.user_seconds, 6.0);
  EXPECT_DOUBLE_EQ(r.kernel_seconds, 4.5);
  EXPECT_DOUBLE_EQ(r.swap_bytes, 300);
  EXPECT_DOUBLE_EQ(r.working_set_bytes, 2000);
  for (int pid : {10, 11, 12, 13}) EXPECT_TRUE(t[pid].is_ours) << pid;
  EXPECT_FALSE(t[20].is_ours);
}

TEST(ProcessTable, ListedPidThatIsAlsoADescendantCountsOnceAndSiblingsStillCount) {
  // 5 and 12 are children of 10. A listed 5 is met before 10 (lower pid): 10's later child 12
  // must still be counted. A listed 12 is met after 10 counted it: it must not count twice.
  for (int listed : {5, 12}) {
    PROCESS_TABLE t = make_table({{5, 10, 1.0, 0, 0, 0, "a"},
                                  {10, 1, 10.0, 0, 0, 0, "root"},
                                  {12, 10, 100.0, 0, 0, 0, "b"},
                                  {15, 12, 1000.0, 0, 0, 0, "b1"}});
    PROCESS_RECORD r;
    r.pid = 10;
    std::vector<int> others{listed};
    add_tree_totals(r, &others, t, nullptr);
    EXPECT_DOUBLE_EQ(r.user_seconds, 1111.0) << listed;
  }
}

TEST(ProcessTable, GraphicsImageNameMarksOursByExactName) {
  PROCESS_TABLE t = make_table({{10, 1, 0, 0, 0, 0, "gfx.exe"},
                                {11, 1, 0, 0, 0, 0, "gfx.exe2"},
                                {12, 1, 0, 0, 0, 0, "GFX.EXE"}});
  PROCESS_RECORD r;
  r.pid = 99;
  add_tree_totals(r, nullptr, t, "gfx.exe");
  EXPECT_TRUE(t[10].is_ours);
  EXPECT_FALSE(t[11].is_ours);
  EXPECT_FALSE(t[12].is_ours);
  EXPECT_DOUBLE_EQ(r.user_seconds, 0);
}

TEST(ProcessTable, OtherProcessesLeaveOutIdleOursLowPriorityAndVirtualBox) {
  PROCESS_TABLE t = make_table({{0, 0, 1, 0, 0, 0, ""},
                                {4, 0, 2, 0, 0, 0, "ours.exe"},
                                {8, 0, 4, 0, 0, 0, "idle.exe"},
                                {12, 0, 8, 0, 0, 0, "VBoxSVC.exe"},
                                {16, 0, 16, 0, 0, 0, "VBoxXPCOMIPCD"},
                                {20, 0, 32, 1, 5, 7, "vboxsvc.exe"},
                                {24, 0, 64, 2, 10, 20, "editor.exe"}});
  t[4].is_ours = true;
  t[8].is_low_priority = true;
  PROCESS_RECORD out;
  out.user_seconds = 1e6;  // must be cleared first
  sum_other_processes(out, t);
  EXPECT_DOUBLE_EQ(out.user_seconds, 96);
  EXPECT_DOUBLE_EQ(out.kernel_seconds, 3);
  EXPECT_DOUBLE_EQ(out.swap_bytes, 15);
  EXPECT_DOUBLE_EQ(out.working_set_bytes, 27);
}

TEST(ProcessTable, OursIsTheCallerOrATarvoNameInAnyCase) {
  struct {
    int pid;
    const char* name;
    bool ours;
  } cases[] = {{7, "anything.exe", true},   {8, "TarvoWrapper.exe", true},
               {9, "my_TARVO_app.exe", true}, {10, "tarv.exe", false},
               {11, "", false}};
  for (const auto& c : cases) {
    PROCESS_RECORD r;
    r.pid = c.pid;
    snprintf(r.image_name, sizeof r.image_name, "%s", c.name);
    mark_if_ours(r, 7);
    EXPECT_EQ(r.is_ours, c.ours) << c.name;
  }
}

// A process as a ledger sample sees it: id, parent id, creation time, CPU seconds.
struct LIVE {
  int pid, parent;
  long long created;
  double cpu;
};

PROCESS_TABLE live_table(std::initializer_list<LIVE> entries) {
  PROCESS_TABLE table;
  for (const LIVE& e : entries) {
    PROCESS_RECORD r;
    r.pid = e.pid;
    r.parent_pid = e.parent;
    r.create_time = e.created;
    r.user_seconds = e.cpu * 0.75;
    r.kernel_seconds = e.cpu * 0.25;
    table[e.pid] = r;
  }
  link_children(table);
  return table;
}

TEST(CpuLedger, EndedProcessesKeepTheirLargestFigure) {
  // Root 50 starts 8 (a child whose id is lower than its parent's) and 8 starts 60; then 8
  // ends while 60 runs on as an orphan, and the root ends last.
  CPU_LEDGER ledger;
  ledger_sample(ledger, live_table({{50, 1, 100, 1.0}, {8, 50, 110, 0.5}, {60, 8, 120, 0.25}}),
                50, 100, nullptr);
  EXPECT_DOUBLE_EQ(ledger.total(), 1.75);
  ledger_sample(ledger, live_table({{50, 1, 100, 2.0}, {60, 8, 120, 1.0}}), 50, 100, nullptr);
  EXPECT_DOUBLE_EQ(ledger.total(), 3.5) << "the ended child's 0.5 s still counts";
  ledger_sample(ledger, live_table({{60, 8, 120, 1.5}}), 50, 100, nullptr);
  EXPECT_DOUBLE_EQ(ledger.total(), 4.0) << "the orphan is followed after both parents ended";
  ledger_sample(ledger, live_table({}), 50, 100, nullptr);
  EXPECT_DOUBLE_EQ(ledger.total(), 4.0) << "never less than before";
  EXPECT_EQ(ledger.seconds.size(), 3u);
}

TEST(CpuLedger, ReusedIdsAreOtherProcesses) {
  CPU_LEDGER ledger;
  ledger_sample(ledger, live_table({{50, 1, 100, 1.0}, {8, 50, 110, 0.5}}), 50, 100, nullptr);
  // 8 has ended; a stranger took its id, and the stranger's child names it as parent. The
  // stranger's child is not ours though created after our 8, since the living 8 is its parent.
  // A stranger with the root's id (created later) is not the root either.
  ledger_sample(ledger, live_table({{50, 1, 300, 9.0}, {8, 1, 200, 7.0}, {70, 8, 210, 3.0}}),
                50, 100, nullptr);
  EXPECT_DOUBLE_EQ(ledger.total(), 1.5);
  // A process created before our 8 that names id 8 as its parent had an earlier parent.
  ledger_sample(ledger, live_table({{40, 8, 105, 2.0}}), 50, 100, nullptr);
  EXPECT_DOUBLE_EQ(ledger.total(), 1.5);
}

TEST(CpuLedger, MembersListedByAJobAreExactlyTheTree) {
  CPU_LEDGER ledger;
  std::vector<int> members{50, 60};
  // 60's parent is unknown to the table (gone), 70 is a child of 50 outside the job (it broke
  // away), and 80 is a stranger.
  ledger_sample(ledger, live_table({{50, 1, 100, 1.0}, {60, 9, 120, 2.0}, {70, 50, 130, 4.0},
                                    {80, 1, 90, 8.0}}),
                50, 100, &members);
  EXPECT_DOUBLE_EQ(ledger.total(), 3.0);
}

TEST(CpuLedger, DeepTreeListedInAnyPidOrderIsFoundInOneSample) {
  CPU_LEDGER ledger;
  ledger_sample(ledger, live_table({{90, 1, 100, 1.0}, {70, 90, 110, 1.0}, {50, 70, 120, 1.0},
                                    {30, 50, 130, 1.0}, {10, 30, 140, 1.0}}),
                90, 0, nullptr);
  EXPECT_DOUBLE_EQ(ledger.total(), 5.0);
}

// Which of a run of polls sample a process, given whether each sample found a gain.
std::string polls_sampled(const std::vector<bool>& gains, int polls) {
  SAMPLE_PACE pace;
  std::string out;
  size_t next_gain = 0;
  for (int i = 0; i < polls; i++) {
    bool due = pace.due();
    out += due ? 'S' : '.';
    if (due) pace.sampled(next_gain < gains.size() && gains[next_gain++]);
  }
  return out;
}

TEST(SamplePace, BusyEveryPollSleepingLessOftenDownToTheGapAndAGainResets) {
  static_assert(IDLE_POLL_GAP == 4, "the patterns below are written for a gap of 4");
  const bool Y = true, N = false;
  struct {
    const char* what;
    std::vector<bool> gains;
    int polls;
    const char* sampled;
  } cases[] = {
      {"busy", {Y, Y, Y, Y, Y, Y}, 6, "SSSSSS"},
      {"asleep", {N, N, N, N, N, N}, 16, "S.S..S...S...S.."},
      {"wakes: every poll again", {N, N, N, Y, Y, Y}, 13, "S.S..S...SSSS"},
      {"busy, then asleep", {Y, Y, N, N}, 8, "SSS.S..S"},
  };
  for (const auto& c : cases) EXPECT_EQ(polls_sampled(c.gains, c.polls), c.sampled) << c.what;
}

}  // namespace
