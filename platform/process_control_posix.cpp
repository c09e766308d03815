// Process control is the Windows side's: jobs, thread suspension and the process list are that
// system's. Here every list is empty and every operation does nothing, with its failure value.
#include "platform/process_control.h"

void set_thread_filter(THREAD_FILTER) {}

void* create_kill_on_close_job() { return nullptr; }
unsigned long kill_on_close_job_limits() { return 0; }
OUTER_JOB caller_outer_job() { return OUTER_JOB(); }
unsigned long assign_to_job(void*, void*) { return 1; }
void track_job(void*) {}
void untrack_job(void*) {}
int job_process_ids(void*, std::vector<int>& out) {
  out.clear();
  return -1;
}
int job_cpu_seconds(void*, double&) { return -1; }
int job_cpu_seconds(void*, double&, unsigned long&) { return -1; }
bool terminate_job(void*) { return false; }

int set_threads_suspended(const std::vector<int>&, unsigned long, bool, bool) { return -1; }
int set_threads_suspended(const std::vector<int>&, const std::vector<unsigned long>&, bool,
                          bool) {
  return -1;
}
int set_process_suspended(int, bool) { return -1; }
int set_descendants_suspended(bool) { return -1; }

void get_descendants(int, std::vector<int>& out) { out.clear(); }
void terminate_processes(const std::vector<int>&) {}
void terminate_descendants() {}
double process_cpu_seconds(int) { return 0; }

int sample_process_threads(int, void*, CPU_LEDGER&) { return -1; }
int sample_processes_threads(const std::vector<int>&, KEPT_PROCESSES&, CPU_LEDGER&) {
  return -1;
}
void release_kept_processes(KEPT_PROCESSES& kept) { kept.clear(); }
int sample_thread(int, void*, CPU_LEDGER&) { return -1; }
int handle_cpu_seconds(void*, double&, long long&) { return -1; }

int build_process_table(PROCESS_TABLE& table) {
  table.clear();
  return 0;
}
