#include "wrapper/cpu_accounting.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "platform/process_table.h"

namespace {

// A process as one measurement finds it.
struct PROC {
  int pid;
  long long created;
  double cpu;
};

// A job's trees measured as the wrapper measures them: each tree keeps every process it ever
// had in its ledger, and the accounting gets the ledger's total.
struct JOB_SIM {
  JOB_CPU cpu;
  std::vector<CPU_LEDGER> ledgers;

  explicit JOB_SIM(size_t ntasks) : cpu(ntasks), ledgers(ntasks) {}
  void launch(size_t i, bool held = true) {
    cpu.trees[i].launched = true;
    cpu.trees[i].held = held;
  }
  void measure(size_t i, const std::vector<PROC>& living) {
    for (const PROC& p : living) ledgers[i].note(p.pid, p.created, p.cpu);
    cpu.trees[i].note(ledgers[i].total(), living.empty());
  }
  // One poll of task current: the trees the accounting asks for are measured first, as they
  // stand in world (a tree missing there has no process left).
  double poll(size_t current, const std::map<size_t, std::vector<PROC>>& world) {
    auto living = [&](size_t i) {
      auto it = world.find(i);
      return it == world.end() ? std::vector<PROC>() : it->second;
    };
    measure(current, living(current));
    for (size_t i : cpu.leftover_trees(current)) measure(i, living(i));
    return cpu.task_seconds(current);
  }
};

TEST(CpuAccounting, AnOrphanIsCountedOnceWithTheTasksAfterItsOwn) {
  // Task 0 leaves process 11 running; it goes on using CPU while tasks 1 and 2 run.
  struct {
    size_t task;
    std::map<size_t, std::vector<PROC>> world;
    double figure;
    bool ends;
  } polls[] = {
      {0, {{0, {{10, 1, 2.0}, {11, 2, 0.5}}}}, 2.5, false},
      {0, {{0, {{11, 2, 1.0}}}}, 3.0, true},  // the main process ended at 2.0
      {1, {{1, {{20, 3, 1.0}}}, {0, {{11, 2, 2.5}}}}, 2.5, false},
      {1, {{0, {{11, 2, 3.0}}}}, 3.0, true},
      // Counted twice this would be 3.0; lost, 0.5.
      {2, {{2, {{30, 4, 0.5}}}, {0, {{11, 2, 3.5}}}}, 1.0, false},
      {2, {{2, {{30, 4, 1.0}}}}, 1.5, true},  // the orphan ended between the polls
  };
  JOB_SIM job(3);
  double sum = 0;
  size_t running = 99;
  for (const auto& p : polls) {
    if (p.task != running) job.launch(running = p.task);
    double figure = job.poll(p.task, p.world);
    EXPECT_DOUBLE_EQ(figure, p.figure) << "task " << p.task;
    if (p.ends) {
      job.cpu.task_ended(p.task);
      sum += figure;
    }
  }
  EXPECT_DOUBLE_EQ(sum, 2.0 + 3.5 + 1.0 + 1.0) << "every second of every process, once";
  EXPECT_TRUE(job.cpu.trees[0].ended);
  EXPECT_TRUE(job.cpu.leftover_trees(2).empty()) << "an ended tree is not measured again";
}

TEST(CpuAccounting, TwoEarlierTreesLeftoversAddUpAndSettleTogether) {
  JOB_SIM job(3);
  job.launch(0);
  EXPECT_DOUBLE_EQ(job.poll(0, {{0, {{10, 1, 1.0}, {11, 1, 1.0}}}}), 2.0);
  job.cpu.task_ended(0);
  job.launch(1);
  EXPECT_DOUBLE_EQ(job.poll(1, {{1, {{20, 2, 1.0}, {21, 2, 0.0}}}, {0, {{11, 1, 2.0}}}}), 2.0);
  job.cpu.task_ended(1);
  job.launch(2);
  EXPECT_EQ(job.cpu.leftover_trees(2), (std::vector<size_t>{0, 1}));
  double figure = job.poll(2, {{2, {{30, 3, 0.5}}}, {0, {{11, 1, 3.0}}}, {1, {{21, 2, 2.0}}}});
  EXPECT_DOUBLE_EQ(figure, 0.5 + 1.0 + 2.0);
  job.cpu.task_ended(2);
  EXPECT_DOUBLE_EQ(job.cpu.leftover_seconds(2), 0) << "settled";
  EXPECT_DOUBLE_EQ(job.cpu.trees[0].counted, 4.0);
  EXPECT_DOUBLE_EQ(job.cpu.trees[1].counted, 3.0);
}

TEST(CpuAccounting, EndedProcessesAndReusedIdsKeepTheirSeconds) {
  struct {
    std::vector<std::vector<PROC>> measurements;  // one tree, measured in this order
    double seen;
  } cases[] = {
      // The main process ended: later measurements no longer list it.
      {{{{10, 1, 2.0}, {11, 1, 0.5}}, {{11, 1, 0.7}}}, 2.7},
      // Its id went to a new process of the tree: a process of its own.
      {{{{10, 1, 2.0}}, {{10, 5, 1.0}}}, 3.0},
      // A figure that reads lower later (an ended process read as 0) changes nothing.
      {{{{10, 1, 2.0}}, {{10, 1, 0.0}}}, 2.0},
  };
  for (const auto& c : cases) {
    JOB_SIM job(1);
    job.launch(0);
    for (const auto& m : c.measurements) job.measure(0, m);
    EXPECT_DOUBLE_EQ(job.cpu.task_seconds(0), c.seen);
    EXPECT_FALSE(job.cpu.trees[0].ended);
  }
}

TEST(CpuAccounting, TreeAccountKeepsTheLargestFigureAndStaysEnded) {
  TREE_ACCOUNT t;
  t.note(3.0, false);
  t.note(1.0, true);
  EXPECT_DOUBLE_EQ(t.seen, 3.0);
  EXPECT_TRUE(t.ended);
  t.note(4.0, false);
  EXPECT_DOUBLE_EQ(t.seen, 4.0);
  EXPECT_TRUE(t.ended);
}

TEST(CpuAccounting, OnlyLaunchedTreesInAContainerHaveLeftovers) {
  struct {
    bool launched, held;
    double leftover;
  } cases[] = {
      {true, true, 1.5},
      {true, false, 0},   // found through parent ids: its orphans are lost from sight
      {false, true, 0},   // completed at an earlier start: nothing of it runs now
  };
  for (const auto& c : cases) {
    JOB_CPU cpu(2);
    cpu.trees[0] = TREE_ACCOUNT();
    cpu.trees[0].launched = c.launched;
    cpu.trees[0].held = c.held;
    cpu.trees[0].seen = 2.5;
    cpu.trees[0].counted = 1.0;
    cpu.trees[1].launched = cpu.trees[1].held = true;
    cpu.trees[1].seen = 4.0;
    EXPECT_DOUBLE_EQ(cpu.leftover_seconds(1), c.leftover);
    EXPECT_DOUBLE_EQ(cpu.task_seconds(1), 4.0 + c.leftover);
    EXPECT_EQ(cpu.leftover_trees(1).size(), c.leftover > 0 ? 1u : 0u);
  }
}

TEST(CpuAccounting, AnEndedTaskIsCountedAsFarAsItsFigure) {
  JOB_CPU cpu(2);
  cpu.trees[0].launched = cpu.trees[0].held = true;
  cpu.trees[0].note(5.0, false);
  cpu.task_ended(0);
  EXPECT_DOUBLE_EQ(cpu.trees[0].counted, 5.0);
  cpu.trees[1].launched = cpu.trees[1].held = true;
  cpu.trees[0].note(6.0, false);  // its orphan goes on
  EXPECT_DOUBLE_EQ(cpu.task_seconds(1), 1.0);
  EXPECT_DOUBLE_EQ(cpu.task_seconds(0), 6.0 + 0) << "a tree is not its own leftover";
}

}  // namespace
