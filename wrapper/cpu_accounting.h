// How the CPU time measured of each task's process tree becomes the figures the job reports.
// A tree's figure only grows (measurement keeps every process it ever had, ended ones too).
// Processes a task leaves running (helpers, orphans) are that task's, but nothing polls an
// ended task: what they use after it was last counted is counted once, with the task running
// then.
#pragma once

#include <cstddef>
#include <vector>

// One task's tree as the accounting sees it.
struct TREE_ACCOUNT {
  bool launched = false;  // the tree exists in this start of the wrapper
  // Its processes can still be found once its main process has ended (a container holds
  // them); a tree found through parent ids loses its orphans, and has no leftovers.
  bool held = false;
  double seen = 0;     // the largest figure measured of the tree
  double counted = 0;  // how much of seen some task's figure holds already
  bool ended = false;  // no process of the tree is left: no later measurement can change it

  // A measurement: the larger figure is kept; an ended tree stays ended.
  void note(double seconds, bool tree_ended);
};

// The accounts of a job's tasks, by task index.
struct JOB_CPU {
  std::vector<TREE_ACCOUNT> trees;

  explicit JOB_CPU(size_t ntasks = 0) : trees(ntasks) {}
  // The trees to measure before task current's figure is taken: the others that are launched,
  // held and not ended.
  std::vector<size_t> leftover_trees(size_t current) const;
  // What the other trees used beyond what is counted of them.
  double leftover_seconds(size_t current) const;
  // Task current's figure: its own tree's and the leftovers.
  double task_seconds(size_t current) const;
  // Task ended has ended and its figure was taken: its own tree is counted that far, and the
  // others' leftovers, now in its figure, count from where they stand.
  void task_ended(size_t ended);
};
