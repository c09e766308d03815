// An application built on the runtime, driven by its command line so that a test playing the
// client can make it do one thing after another. Options first ("--NAME 0|1" for each runtime
// option), then actions:
//   startup | startup_default | startup_multithread   start the runtime (the last two with
//                               their own options, whatever the command line gave)
//   progress CPU CKPT FRAC      tarvo_report_progress; logs its result
//   fraction F                  tarvo_set_fraction_done
//   enter | leave               a critical-section level
//   checkpoint                  wait (at most 5 s) for tarvo_time_to_checkpoint, then done
//   work SECONDS                report progress with a rising counter every 50 ms
//   wait_quit SECONDS           until the status shows quit (or the time is up); logs it
//   status                      logs the CLIENT_STATUS
//   mark NAME                   creates the file NAME (a point the test can wait for)
//   spawn_child                 starts a copy of itself that sleeps; its pid goes to "child_pid"
//   count_thread                starts a second thread that counts; the address of its counter
//                               goes to "counter_at", for the test to read from this process
//   stderr_loop SECONDS         writes lines to standard error, holding the stream's lock
//                               nearly all the time
//   stderr_loop_until_suspended SECONDS  the same until it has been suspended; once resumed it
//                               lets go of the lock and writes nothing more
//   need_network | network_done  the network handshake calls
//   wait_network SECONDS        until tarvo_network_poll gives 0 (or the time is up); logs it
//   priority                    logs the calling (worker) thread's priority
//   hold_instance NAME          acquire_single_instance_named; logs the result
//   sleep SECONDS | finish N | temp_exit DELAY REASON | temp_exit_null DELAY | return N
// Log lines go to standard error with "test_app:" in front.
#include <windows.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/shared_area.h"
#include "runtime/tarvo_api.h"

static RUNTIME_OPTIONS options;

static bool set_option(const char* name, int value) {
  struct { const char* name; int* field; } table[] = {
      {"keep_normal_priority", &options.keep_normal_priority},
      {"is_main_program", &options.is_main_program},
      {"watch_heartbeat", &options.watch_heartbeat},
      {"enable_trickle_up", &options.enable_trickle_up},
      {"enable_trickle_down", &options.enable_trickle_down},
      {"enable_control_messages", &options.enable_control_messages},
      {"send_periodic_status", &options.send_periodic_status},
      {"act_on_control", &options.act_on_control},
      {"suspend_all_threads", &options.suspend_all_threads},
      {"kill_child_processes", &options.kill_child_processes},
  };
  for (auto& entry : table) {
    if (strcmp(entry.name, name) == 0) {
      *entry.field = value;
      return true;
    }
  }
  return false;
}

static void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
static void log_line(const char* format, ...) {
  char prefix[256];
  fprintf(stderr, "%s test_app: ", log_prefix(prefix, sizeof(prefix)));
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  fputc('\n', stderr);
  fflush(stderr);
}

static void log_status() {
  CLIENT_STATUS s;
  tarvo_read_status(s);
  log_line("status suspended=%d quit=%d abort=%d heartbeat_lost=%d reread=%d wss=%g max_wss=%g "
           "suspend_network=%d standalone=%d",
           s.suspended, s.quit_requested, s.abort_requested, s.heartbeat_lost, s.reread_app_info,
           s.wss, s.max_wss, s.suspend_network, tarvo_is_standalone());
}

static void work(double seconds) {
  DWORD end = GetTickCount() + static_cast<DWORD>(seconds * 1000);
  int counter = 0;
  while (static_cast<int>(end - GetTickCount()) > 0) {
    tarvo_report_progress(++counter, 0, 0);
    Sleep(50);
  }
}

static void wait_quit(double seconds) {
  DWORD end = GetTickCount() + static_cast<DWORD>(seconds * 1000);
  CLIENT_STATUS s;
  do {
    tarvo_read_status(s);
    if (s.quit_requested) break;
    Sleep(50);
  } while (static_cast<int>(end - GetTickCount()) > 0);
  log_line("wait_quit quit=%d", s.quit_requested);
}

static void wait_network(double seconds) {
  DWORD end = GetTickCount() + static_cast<DWORD>(seconds * 1000);
  int poll;
  while ((poll = tarvo_network_poll()) != 0 && static_cast<int>(end - GetTickCount()) > 0) {
    Sleep(50);
  }
  log_line("wait_network poll=%d", poll);
}

static void checkpoint() {
  for (int i = 0; i < 100 && !tarvo_time_to_checkpoint(); i++) Sleep(50);
  log_line("checkpoint done %d", tarvo_checkpoint_done());
}

static void spawn_child() {
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, sizeof(self));
  char line[MAX_PATH + 32];
  snprintf(line, sizeof(line), "\"%s\" sleep 60", self);
  STARTUPINFOA si;
  ZeroMemory(&si, sizeof(si));
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi;
  if (!CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    log_line("spawn_child failed %lu", GetLastError());
    return;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  FILE* f = fopen("child_pid", "w");
  if (f) {
    fprintf(f, "%lu\n", pi.dwProcessId);
    fclose(f);
  }
}

static volatile LONG thread_counter = 0;

static DWORD WINAPI count_forever(LPVOID) {
  for (;;) {
    InterlockedIncrement(&thread_counter);
    Sleep(5);
  }
  return 0;
}

static void count_thread() {
  HANDLE h = CreateThread(nullptr, 0, count_forever, nullptr, 0, nullptr);
  if (!h) {
    log_line("count_thread failed %lu", GetLastError());
    return;
  }
  CloseHandle(h);
  FILE* f = fopen("counter_at", "w");
  if (f) {
    fprintf(f, "%lu\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&thread_counter)));
    fclose(f);
  }
}

// Each line goes out in two pieces under the stream's lock, with a pause between (as a slow
// disk would make it), so that a suspension nearly always finds the lock held. With
// quiet_once_resumed, a pause far longer than asked for (a suspension) ends the writing: the
// lock is let go with the line unfinished. Under Wine, appends of two threads through one
// handle can overwrite each other, and the tests read back what the runtime writes after the
// resume; on Windows an append-only handle keeps both whole.
static void stderr_loop(double seconds, bool quiet_once_resumed) {
  DWORD end = GetTickCount() + static_cast<DWORD>(seconds * 1000);
  DWORD last = GetTickCount();
  bool resumed = false;
  auto note_gap = [&]() {
    DWORD now = GetTickCount();
    if (now - last > 500) resumed = true;
    last = now;
  };
  for (int n = 1; static_cast<int>(end - GetTickCount()) > 0; n++) {
    _lock_file(stderr);
    fprintf(stderr, "test_app: line %d", n);
    Sleep(20);
    note_gap();
    if (!(quiet_once_resumed && resumed)) fputs(" written\n", stderr);
    _unlock_file(stderr);
    note_gap();
    if (quiet_once_resumed && resumed) {
      int left = static_cast<int>(end - GetTickCount());
      if (left > 0) Sleep(static_cast<DWORD>(left));
      return;
    }
  }
}

static void mark(const char* name) {
  FILE* f = fopen(name, "w");
  if (f) fclose(f);
}

int main(int argc, char** argv) {
  tarvo_options_defaults(options);
  int i = 1;
  for (; i + 1 < argc && strncmp(argv[i], "--", 2) == 0; i += 2) {
    if (!set_option(argv[i] + 2, atoi(argv[i + 1]))) {
      fprintf(stderr, "test_app: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  for (; i < argc; i++) {
    const char* a = argv[i];
    bool has1 = i + 1 < argc, has3 = i + 3 < argc;
    if (strcmp(a, "startup") == 0) {
      log_line("startup %d", tarvo_startup(options));
    } else if (strcmp(a, "startup_default") == 0) {
      log_line("startup %d", tarvo_startup_default());
    } else if (strcmp(a, "startup_multithread") == 0) {
      log_line("startup %d", tarvo_startup_multithread());
    } else if (strcmp(a, "count_thread") == 0) {
      count_thread();
    } else if (strcmp(a, "stderr_loop") == 0 && has1) {
      stderr_loop(atof(argv[++i]), false);
    } else if (strcmp(a, "stderr_loop_until_suspended") == 0 && has1) {
      stderr_loop(atof(argv[++i]), true);
    } else if (strcmp(a, "progress") == 0 && has3) {
      int rc = tarvo_report_progress(atof(argv[i + 1]), atof(argv[i + 2]), atof(argv[i + 3]));
      log_line("progress %d", rc);
      i += 3;
    } else if (strcmp(a, "fraction") == 0 && has1) {
      tarvo_set_fraction_done(atof(argv[++i]));
    } else if (strcmp(a, "enter") == 0) {
      tarvo_enter_critical();
    } else if (strcmp(a, "leave") == 0) {
      tarvo_leave_critical();
    } else if (strcmp(a, "checkpoint") == 0) {
      checkpoint();
    } else if (strcmp(a, "work") == 0 && has1) {
      work(atof(argv[++i]));
    } else if (strcmp(a, "wait_quit") == 0 && has1) {
      wait_quit(atof(argv[++i]));
    } else if (strcmp(a, "status") == 0) {
      log_status();
    } else if (strcmp(a, "spawn_child") == 0) {
      spawn_child();
    } else if (strcmp(a, "mark") == 0 && has1) {
      mark(argv[++i]);
    } else if (strcmp(a, "sleep") == 0 && has1) {
      Sleep(static_cast<DWORD>(atof(argv[++i]) * 1000));
    } else if (strcmp(a, "finish") == 0 && has1) {
      tarvo_finish(atoi(argv[++i]));
    } else if (strcmp(a, "temp_exit") == 0 && i + 2 < argc) {
      log_line("temp_exit %d", tarvo_exit_temporarily(atoi(argv[i + 1]), argv[i + 2]));
      i += 2;
    } else if (strcmp(a, "temp_exit_null") == 0 && has1) {
      log_line("temp_exit %d", tarvo_exit_temporarily(atoi(argv[++i]), nullptr));
    } else if (strcmp(a, "priority") == 0) {
      log_line("priority %d", GetThreadPriority(GetCurrentThread()));
    } else if (strcmp(a, "need_network") == 0) {
      tarvo_need_network();
      log_line("need_network poll=%d", tarvo_network_poll());
    } else if (strcmp(a, "network_done") == 0) {
      tarvo_network_done();
    } else if (strcmp(a, "wait_network") == 0 && has1) {
      wait_network(atof(argv[++i]));
    } else if (strcmp(a, "hold_instance") == 0 && has1) {
      log_line("hold_instance %d", acquire_single_instance_named(argv[++i]));
    } else if (strcmp(a, "return") == 0 && has1) {
      return atoi(argv[++i]);
    } else {
      fprintf(stderr, "test_app: bad action %s\n", a);
      return 2;
    }
  }
  return 0;
}
