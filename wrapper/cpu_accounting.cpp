/*
 * Keeps two marks per tree, seen and counted; their gap is CPU time that no task's figure holds
 * yet. The caller measures the leftover trees first, then takes task_seconds, then calls
 * task_ended, which closes the gaps.
 */
#include "wrapper/cpu_accounting.h"

void TREE_ACCOUNT::note(double seconds, bool tree_ended) {
  if (seconds > seen) seen = seconds;
  if (tree_ended) ended = true;
}

std::vector<size_t> JOB_CPU::leftover_trees(size_t current) const {
  std::vector<size_t> out;
  for (size_t i = 0; i < trees.size(); i++) {
    const TREE_ACCOUNT& t = trees[i];
    if (i != current && t.launched && t.held && !t.ended) out.push_back(i);
  }
  return out;
}

double JOB_CPU::leftover_seconds(size_t current) const {
  double sum = 0;
  for (size_t i = 0; i < trees.size(); i++) {
    const TREE_ACCOUNT& t = trees[i];
    if (i == current || !t.launched || !t.held) continue;
    if (t.seen > t.counted) sum += t.seen - t.counted;
  }
  return sum;
}

double JOB_CPU::task_seconds(size_t current) const {
  // An index past the end has no tree, so its figure is the leftovers alone.
  double own = current < trees.size() ? trees[current].seen : 0;
  return own + leftover_seconds(current);
}

void JOB_CPU::task_ended(size_t ended) {
  for (size_t i = 0; i < trees.size(); i++) {
    TREE_ACCOUNT& t = trees[i];
    if (i == ended || t.seen > t.counted) t.counted = t.seen;
  }
}
