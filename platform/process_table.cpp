#include "platform/process_table.h"

#include <cctype>
#include <cstring>
#include <string>


void PROCESS_RECORD::clear() {
  pid = 0;
  parent_pid = 0;
  create_time = 0;
  swap_bytes = 0;
  working_set_bytes = 0;
  working_set_smoothed = 0;
  page_faults = 0;
  user_seconds = 0;
  kernel_seconds = 0;
  is_ours = false;
  is_low_priority = false;
  image_name[0] = 0;
  visited = false;
  page_fault_rate = 0;
  child_pids.clear();
}

bool pid_in_list(int pid, const std::vector<int>& pids) {
  for (int p : pids) {
    if (p == pid) return true;
  }
  return false;
}

static bool contains_nocase(const char* text, const char* lower_pattern) {
  std::string t(text);
  for (char& c : t) c = (char)tolower((unsigned char)c);
  return t.find(lower_pattern) != std::string::npos;
}

void mark_if_ours(PROCESS_RECORD& record, int own_pid) {
  if (record.pid == own_pid || contains_nocase(record.image_name, "tarvo")) {
    record.is_ours = true;
  }
}

static bool outlived_its_parent(const PROCESS_RECORD& child, const PROCESS_RECORD& parent) {
  return child.create_time != 0 && parent.create_time != 0 &&
         child.create_time < parent.create_time;
}

void link_children(PROCESS_TABLE& table) {
  for (auto& entry : table) {
    auto parent = table.find(entry.second.parent_pid);
    if (parent == table.end() || outlived_its_parent(entry.second, parent->second)) continue;
    parent->second.child_pids.push_back(entry.first);
  }
}

void walk_descendants(PROCESS_TABLE& table, int pid, std::vector<int>& out) {
  auto it = table.find(pid);
  if (it == table.end() || it->second.visited) return;
  it->second.visited = true;
  for (int child : it->second.child_pids) {
    // A record already walked is not listed again: with a reused parent id the tree can loop
    // back to the starting process, which must never count as its own descendant.
    auto c = table.find(child);
    if (c != table.end() && c->second.visited) continue;
    out.push_back(child);
    walk_descendants(table, child, out);
  }
}

static void add_children(PROCESS_RECORD& record, PROCESS_TABLE& table, PROCESS_RECORD& parent) {
  for (int id : parent.child_pids) {
    auto it = table.find(id);
    if (it == table.end()) continue;
    PROCESS_RECORD& child = it->second;
    // Skipping (not stopping) keeps the later siblings of an already counted child counted.
    if (child.visited) continue;
    record.kernel_seconds += child.kernel_seconds;
    record.user_seconds += child.user_seconds;
    child.visited = true;
    if (child.swap_bytes > record.swap_bytes) record.swap_bytes = child.swap_bytes;
    if (child.working_set_bytes > record.working_set_bytes) {
      record.working_set_bytes = child.working_set_bytes;
    }
    child.is_ours = true;
    add_children(record, table, child);
  }
}

void add_tree_totals(PROCESS_RECORD& record, const std::vector<int>* other_pids,
                     PROCESS_TABLE& table, const char* graphics_name) {
  for (auto& entry : table) {
    PROCESS_RECORD& p = entry.second;
    bool wanted = p.pid == record.pid || (other_pids && pid_in_list(p.pid, *other_pids));
    // An entry already counted as a descendant of an earlier one is not counted twice.
    if (wanted && !p.visited) {
      record.kernel_seconds += p.kernel_seconds;
      record.user_seconds += p.user_seconds;
      record.swap_bytes += p.swap_bytes;
      record.working_set_bytes += p.working_set_bytes;
      p.is_ours = true;
      p.visited = true;
      add_children(record, table, p);
    } else if (wanted) {
      p.is_ours = true;
    }
    if (graphics_name && strcmp(graphics_name, p.image_name) == 0) p.is_ours = true;
  }
}

void sum_other_processes(PROCESS_RECORD& out, const PROCESS_TABLE& table) {
  out.clear();
  for (const auto& entry : table) {
    const PROCESS_RECORD& p = entry.second;
    if (p.pid == 0 || p.is_ours || p.is_low_priority) continue;
    if (strstr(p.image_name, "VBoxSVC") || strstr(p.image_name, "VBoxXPCOMIPCD")) continue;
    out.kernel_seconds += p.kernel_seconds;
    out.user_seconds += p.user_seconds;
    out.swap_bytes += p.swap_bytes;
    out.working_set_bytes += p.working_set_bytes;
  }
}

void CPU_LEDGER::note(int pid, long long create_time, double cpu_seconds) {
  double& kept = seconds[std::make_pair(pid, create_time)];
  if (cpu_seconds > kept) kept = cpu_seconds;
}

bool CPU_LEDGER::has(int pid, long long create_time) const {
  return seconds.count(std::make_pair(pid, create_time)) != 0;
}

double CPU_LEDGER::total() const {
  double sum = 0;
  for (const auto& entry : seconds) sum += entry.second;
  return sum;
}

static void note_record(CPU_LEDGER& ledger, const PROCESS_RECORD& p) {
  ledger.note(p.pid, p.create_time, p.user_seconds + p.kernel_seconds);
}

// Whether p's parent is a recorded process. A parent id held by a living process names that
// process; an ended one names the latest recorded process of that id created before p.
static bool parent_recorded(const CPU_LEDGER& ledger, const PROCESS_TABLE& table,
                            const PROCESS_RECORD& p) {
  if (p.parent_pid == p.pid) return false;
  auto living = table.find(p.parent_pid);
  if (living != table.end() && living->second.create_time <= p.create_time) {
    return ledger.has(living->second.pid, living->second.create_time);
  }
  auto at = ledger.seconds.lower_bound(std::make_pair(p.parent_pid, p.create_time + 1));
  if (at == ledger.seconds.begin()) return false;
  --at;
  return at->first.first == p.parent_pid;
}

void ledger_sample(CPU_LEDGER& ledger, const PROCESS_TABLE& table, int root_pid,
                   long long root_create, const std::vector<int>* members) {
  auto root = table.find(root_pid);
  if (root != table.end() && (root_create == 0 || root->second.create_time == root_create)) {
    note_record(ledger, root->second);
  }
  if (members) {
    for (int pid : *members) {
      auto it = table.find(pid);
      if (it != table.end()) note_record(ledger, it->second);
    }
    return;
  }
  // Parents and children come in pid order, not in creation order: repeat until a pass finds
  // nothing new (at most one pass per level of the tree). Known processes are sampled again.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& entry : table) {
      const PROCESS_RECORD& p = entry.second;
      if (ledger.has(p.pid, p.create_time)) {
        note_record(ledger, p);
      } else if (parent_recorded(ledger, table, p)) {
        note_record(ledger, p);
        grew = true;
      }
    }
  }
}

bool SAMPLE_PACE::due() {
  if (polls_to_skip == 0) return true;
  polls_to_skip--;
  return false;
}

void SAMPLE_PACE::sampled(bool gained) {
  if (gained) {
    idle_samples = 0;
    polls_to_skip = 0;
    return;
  }
  idle_samples++;
  polls_to_skip = idle_samples < IDLE_POLL_GAP - 1 ? idle_samples : IDLE_POLL_GAP - 1;
}
