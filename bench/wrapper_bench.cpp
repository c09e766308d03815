// How much the wrapper costs while it supervises, and how fast a suspension takes hold.
// Starts the real wrapper.exe with the test task program, plays the client, and prints:
//   - the wrapper's CPU time over 60 s of supervising a sleeping task, as read from the
//     system's process list, beside the floor: a bare program that only wakes ten times a
//     second, as the runtime's timer does, measured over the same time (target: at most twice
//     the floor), and the same for a task with 20 sleeping descendants (target: at most three
//     times the floor). Under Wine the process list counts CPU time in 10 ms steps, a few
//     steps a minute here: a longer run (the first argument, in seconds) gives a finer ratio;
//   - its peak working set (target: under 8 MB);
//   - the delay from "<suspend/>" until a busy task stops accruing CPU (target: under 1.2 s).
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/scenario.h"

static double now() {
  LARGE_INTEGER c, f;
  QueryPerformanceCounter(&c);
  QueryPerformanceFrequency(&f);
  return (double)c.QuadPart / (double)f.QuadPart;
}

static int task_pid(SCENARIO& s) {
  for (int i = 0; i < 100; i++) {
    std::vector<int> d = s.descendants();
    for (int pid : d) {
      if (own_cpu_of(pid) > 0.05) return pid;  // the busy task, not a console host
    }
    pause_seconds(0.1);
  }
  return 0;
}

static bool peak_memory(unsigned long pid, PROCESS_MEMORY_COUNTERS& mem) {
  ZeroMemory(&mem, sizeof mem);
  HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
  bool ok = h && GetProcessMemoryInfo(h, &mem, sizeof mem);
  if (h) CloseHandle(h);
  return ok;
}

// The floor: the task program waking ten times a second, started directly.
static bool start_floor(double seconds, PROCESS_INFORMATION& pi) {
  char args[64];
  snprintf(args, sizeof args, " --wake %.0f", seconds);
  std::string line = "\"" + task_app() + "\"" + args;
  STARTUPINFOA si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    return false;
  }
  CloseHandle(pi.hThread);
  return true;
}

static int supervision_cost(double seconds, const std::string& command_line, const char* what,
                            double target) {
  SCENARIO s;
  if (!s.prepare()) return 1;
  s.write_file("job.xml", job_of({task_of(command_line)}));
  PROCESS_INFORMATION floor;
  if (!start_floor(seconds + 20, floor)) return 1;
  if (!s.start()) {
    TerminateProcess(floor.hProcess, 0);
    CloseHandle(floor.hProcess);
    return 1;
  }
  pause_seconds(2);  // start-up is not supervision
  double cpu0 = own_cpu_of((int)s.pid()), t0 = now();
  double floor0 = own_cpu_of((int)floor.dwProcessId);
  pause_seconds(seconds);
  double cpu1 = own_cpu_of((int)s.pid()), t1 = now();
  double floor1 = own_cpu_of((int)floor.dwProcessId);
  TerminateProcess(floor.hProcess, 0);
  CloseHandle(floor.hProcess);
  PROCESS_MEMORY_COUNTERS mem, ref;
  bool have_mem = peak_memory(s.pid(), mem);
  // The reference: the sleeping task, the smallest program there is under this system.
  std::vector<int> below = s.descendants();
  bool have_ref = false;
  for (int pid : below) {
    if (!have_ref) have_ref = peak_memory((unsigned long)pid, ref) && ref.PeakWorkingSetSize > 0;
  }
  double share = (cpu1 - cpu0) / (t1 - t0), floor_share = (floor1 - floor0) / (t1 - t0);
  printf("supervising %s for %.1f s: wrapper CPU %.3f s = %.4f%% of one core; floor (a bare "
         "program waking 10 times a second) %.3f s = %.4f%%; ratio wrapper / floor %.2f "
         "(target <= %.0f)\n",
         what, t1 - t0, cpu1 - cpu0, share * 100, floor1 - floor0, floor_share * 100,
         floor_share > 0 ? share / floor_share : 0.0, target);
  if (have_mem) {
    double mb = mem.PeakWorkingSetSize / 1048576.0;
    printf("wrapper peak working set: %.2f MB (target < 8 MB; ratio to target %.2f)\n", mb,
           mb / 8);
    if (have_ref) {
      double ref_mb = ref.PeakWorkingSetSize / 1048576.0;
      printf("reference, the sleeping task program's peak working set: %.2f MB; wrapper minus "
             "reference %.2f MB (ratio wrapper / reference %.2f)\n",
             ref_mb, mb - ref_mb, mb / ref_mb);
    }
  } else {
    printf("wrapper peak working set: unavailable (error %lu)\n", GetLastError());
  }
  s.send_control("<quit/>");
  s.wait_exit(10);
  return 0;
}

// Seconds from the request until the task's CPU time last grew.
static double one_suspend_delay(SCENARIO& s, int pid) {
  pause_seconds(0.2 + (double)(GetTickCount() % 1000) / 1000);  // land anywhere in a poll
  double t0 = now(), last_growth = t0, cpu = own_cpu_of(pid);
  s.send_control("<suspend/>");
  while (now() - last_growth < 1.5 && now() - t0 < 10) {
    pause_seconds(0.02);
    double c = own_cpu_of(pid);
    if (c > cpu + 1e-6) last_growth = now();
    cpu = c;
  }
  s.send_control("<resume/>");
  pause_seconds(1.5);
  return last_growth - t0;
}

static int suspend_delay(int rounds) {
  SCENARIO s;
  if (!s.prepare()) return 1;
  s.write_file("job.xml", job_of({task_of("--cpu 120")}));
  if (!s.start()) return 1;
  int pid = task_pid(s);
  if (!pid) return 1;
  pause_seconds(1.5);
  double worst = 0, sum = 0;
  for (int i = 0; i < rounds; i++) {
    double d = one_suspend_delay(s, pid);
    sum += d;
    if (d > worst) worst = d;
  }
  printf("suspend delay over %d requests: mean %.3f s, worst %.3f s (target < 1.2 s; worst "
         "ratio to target %.2f)\n",
         rounds, sum / rounds, worst, worst / 1.2);
  s.send_control("<quit/>");
  s.wait_exit(10);
  return 0;
}

int main(int argc, char** argv) {
  double seconds = argc > 1 ? atof(argv[1]) : 60;
  // The tasks sleep longer than the measurement.
  std::string task_seconds = std::to_string((int)seconds + 30);
  if (supervision_cost(seconds, "--sleep " + task_seconds, "a sleeping task", 2) ||
      supervision_cost(seconds, "--spawn 4 2 sleep " + task_seconds + " --sleep " + task_seconds,
                       "a sleeping task with 4 children and 16 grandchildren", 3)) {
    fprintf(stderr, "wrapper_bench: the supervision run could not be set up\n");
    return 1;
  }
  if (suspend_delay(5)) {
    fprintf(stderr, "wrapper_bench: the suspension run could not be set up\n");
    return 1;
  }
  return 0;
}
