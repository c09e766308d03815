// The table of all processes on the machine and the walks over it: children, descendants, CPU
// and memory totals of a process tree, and the load of everybody else's processes. Pure logic;
// process_control fills the table from the operating system.
#pragma once

#include <map>
#include <vector>

struct PROCESS_RECORD {
  int pid;
  int parent_pid;  // may name a process that no longer exists
  long long create_time;  // 100 ns ticks since 1601; 0 when not known
  double swap_bytes;
  double working_set_bytes;
  double working_set_smoothed;  // kept for callers; not computed here
  unsigned int page_faults;
  double user_seconds;
  double kernel_seconds;
  bool is_ours;  // the client system's own process, or reached while totalling a tree
  bool is_low_priority;
  char image_name[256];
  bool visited;
  double page_fault_rate;  // kept for callers; always 0 here
  std::vector<int> child_pids;

  PROCESS_RECORD() { clear(); }
  void clear();
};

// Ordered by pid, so every walk visits entries in ascending pid order.
typedef std::map<int, PROCESS_RECORD> PROCESS_TABLE;

bool pid_in_list(int pid, const std::vector<int>& pids);

// Marks a record is_ours when it is the calling process or its image name contains "tarvo"
// in any letter case.
void mark_if_ours(PROCESS_RECORD& record, int own_pid);

// Appends every record's pid to its parent's child_pids (ascending pid order). A record that
// names itself as parent becomes its own child; the visited marks end walks there. A record
// created before the process now holding its parent's id is not that process's child: the id
// was reused after the real parent ended.
void link_children(PROCESS_TABLE& table);

// Depth-first pre-order of the descendants of pid (not pid itself). Marks what it walks.
void walk_descendants(PROCESS_TABLE& table, int pid, std::vector<int>& out);

// Adds the CPU times and sizes of record.pid, of the pids in other_pids (may be null) and of
// all their descendants to record; descendants' sizes count by maximum. Entries whose image
// name equals graphics_name (may be null) are marked is_ours.
void add_tree_totals(PROCESS_RECORD& record, const std::vector<int>* other_pids,
                     PROCESS_TABLE& table, const char* graphics_name);

// The largest CPU time (user plus kernel seconds) seen of every process a tree ever had. A
// process is known by its id and creation time, so one that has ended keeps counting and a
// later process given the same id is another process.
struct CPU_LEDGER {
  std::map<std::pair<int, long long>, double> seconds;

  // Keeps the larger of the recorded and the given figure.
  void note(int pid, long long create_time, double cpu_seconds);
  bool has(int pid, long long create_time) const;
  double total() const;
};

// When a process's threads are sampled: every poll while they gain CPU time; while they gain
// none, less and less often, down to once in IDLE_POLL_GAP polls. A sample costs a call per
// thread (under Wine tens of microseconds each), and a task may hold many sleeping processes.
// What a busy process uses after its last sample is lost when it ends (under Wine an ended
// process's times cannot be read): at most one poll, or one gap for a process that was asleep at
// its last sample.
const int IDLE_POLL_GAP = 4;
struct SAMPLE_PACE {
  int idle_samples = 0;   // samples in a row that found no gain
  int polls_to_skip = 0;

  // Whether this poll samples the process; counts a skipped poll.
  bool due();
  void sampled(bool gained);
};

// A process whose threads are sampled from poll to poll: its handle and its threads' handles
// (the system's, opaque here), kept so that a sample asks only for the threads' times and for
// threads listed after the last one kept.
struct KEPT_PROCESS {
  void* handle = nullptr;
  std::vector<void*> threads;     // in the order the system lists them, the newest last
  bool last_thread_ended = false;  // the next sample lists the threads afresh
  SAMPLE_PACE pace;
};
typedef std::map<int, KEPT_PROCESS> KEPT_PROCESSES;

// Records every living process of a tree in the ledger: the root (root_create 0: whatever
// process holds root_pid), then with members (a job's process list) exactly those processes,
// or without it every process whose parent is recorded already and was created before it.
void ledger_sample(CPU_LEDGER& ledger, const PROCESS_TABLE& table, int root_pid,
                   long long root_create, const std::vector<int>* members);

// Sums the processes that are not the client's, not low priority and not VirtualBox services.
void sum_other_processes(PROCESS_RECORD& out, const PROCESS_TABLE& table);
