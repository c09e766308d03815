// The application and the client as two processes: this test plays the client for the
// runtime test application and checks what crosses the shared block, the files and the exit.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/test_app/client_harness.h"

static const long CRASH_ABORT = -197;

static std::string status_line(const std::string& log) {
  size_t at = log.find("test_app: status ");
  return at == std::string::npos ? "" : log.substr(at, log.find('\n', at) - at);
}

class ClientLink : public ::testing::Test {
 protected:
  bool launch(const std::string& args, INIT_SETTINGS settings = INIT_SETTINGS()) {
    return client.prepare(settings) && client.start(args);
  }
  TEST_CLIENT client;
};

TEST_F(ClientLink, ProgressReportArrivesExactlyAndSecondOneIsRefused) {
  ASSERT_TRUE(launch("--send_periodic_status 0 startup progress 12.5 10 0.25 progress 2 0 0.5 "
                     "mark reported sleep 30"));
  ASSERT_TRUE(client.wait_file("reported", 10)) << client.log();
  EXPECT_EQ(client.receive(client.area->status_from_app, 1),
            "<current_cpu_time>1.250000e+01</current_cpu_time>\n"
            "<checkpoint_cpu_time>1.000000e+01</checkpoint_cpu_time>\n"
            "<fraction_done>2.500000e-01</fraction_done>\n");
  std::string log = client.log();
  EXPECT_NE(log.find("test_app: progress 0\n"), std::string::npos) << log;
  EXPECT_NE(log.find("test_app: progress -103\n"), std::string::npos) << log;
}

TEST_F(ClientLink, TimerReportsCpuTimeAndScaledFraction) {
  INIT_SETTINGS s;
  s.fraction_done_start = 0.5;
  s.wu_cpu_time = 1000;
  ASSERT_TRUE(launch("startup fraction 0.5 sleep 30", s));
  std::string msg = client.receive(client.area->status_from_app, 10);
  std::string second = client.receive(client.area->status_from_app, 3);
  EXPECT_NE(second.find("<fraction_done>7.500000e-01</fraction_done>\n"), std::string::npos)
      << second;
  // Earlier runs' CPU time is carried forward in both numbers.
  double cpu = 0, ckpt = 0;
  ASSERT_EQ(sscanf(second.c_str(), "<current_cpu_time>%lf</current_cpu_time>\n"
                                   "<checkpoint_cpu_time>%lf", &cpu, &ckpt), 2) << second;
  EXPECT_GE(cpu, 1000);
  EXPECT_LT(cpu, 1010);
  EXPECT_DOUBLE_EQ(ckpt, 1000);
}

// Drains a slot until no message has come for `quiet` seconds, keeping the last one seen in
// last; false when messages still come at the deadline. A suspension takes effect only once the
// timer's thread walk is done, which under load can take a while.
static bool goes_quiet(MESSAGE_SLOT& slot, double quiet, double timeout, std::string& last) {
  double now = GetTickCount() / 1000.0, since = now, end = now + timeout;
  char buf[SLOT_SIZE];
  while (now - since < quiet) {
    if (now > end) return false;
    if (slot.receive(buf)) {
      last = buf;
      since = now;
    }
    Sleep(10);
    now = GetTickCount() / 1000.0;
  }
  return true;
}

// Counter values the worker reports while it runs; none while it is suspended.
static int counter_in(const std::string& msg) {
  double v = 0;
  if (sscanf(msg.c_str(), "<current_cpu_time>%lf", &v) != 1) return -1;
  return static_cast<int>(v);
}

TEST_F(ClientLink, SuspendStopsWorkerAndOneResumeRestartsIt) {
  for (int all_threads = 0; all_threads <= 1; all_threads++) {
    SCOPED_TRACE(all_threads ? "all threads" : "worker only");
    TEST_CLIENT c;
    ASSERT_TRUE(c.prepare(INIT_SETTINGS()));
    ASSERT_TRUE(c.start("--send_periodic_status 0 --suspend_all_threads " +
                        std::to_string(all_threads) + " startup work 30"));
    ASSERT_GT(counter_in(c.receive(c.area->status_from_app, 10)), 0) << c.log();
    for (int i = 0; i < 3; i++) ASSERT_TRUE(c.send(c.area->control_to_app, "<suspend/>"));
    std::string last;
    EXPECT_TRUE(goes_quiet(c.area->status_from_app, 1.5, 10, last)) << "worker still reporting";
    int before = counter_in(last);
    ASSERT_TRUE(c.send(c.area->control_to_app, "<resume/>"));
    int after = counter_in(c.receive(c.area->status_from_app, 3));
    EXPECT_GT(after, before) << "one resume after three suspends runs the worker again";
    EXPECT_GT(counter_in(c.fresh_message(c.area->status_from_app, 10)), after);
  }
}

static double seconds_now() { return GetTickCount() / 1000.0; }

// The application's second thread counts on its own; the test reads the counter from the
// application's memory, so it sees the thread run or stand still without asking it.
struct COUNTER {
  explicit COUNTER(TEST_CLIENT& client) : c(client) {}
  bool find() {
    return c.wait_file("counter_at", 10) && sscanf(c.read("counter_at").c_str(), "%lu", &at) == 1;
  }
  long value() {
    long v = -1;
    c.read_memory(at, &v, sizeof v);
    return v;
  }
  bool moves(double timeout) {
    long first = value();
    for (double end = seconds_now() + timeout; seconds_now() < end; sleep_seconds(0.02)) {
      if (value() != first) return true;
    }
    return false;
  }
  // True once the counter has stood still for `still` seconds, within timeout.
  bool stops(double still, double timeout) {
    long last = value();
    double since = seconds_now();
    for (double end = seconds_now() + timeout; seconds_now() < end; sleep_seconds(0.05)) {
      long v = value();
      if (v != last) {
        last = v;
        since = seconds_now();
      } else if (seconds_now() - since >= still) {
        return true;
      }
    }
    return false;
  }
  TEST_CLIENT& c;
  unsigned long at = 0;
};

static bool wait_consumed(MESSAGE_SLOT& slot, double timeout) {
  for (double end = seconds_now() + timeout; seconds_now() < end; sleep_seconds(0.01)) {
    if (!slot.full) return true;
  }
  return false;
}

TEST_F(ClientLink, SuspendingEveryThreadStopsASecondThreadUntilTheResume) {
  struct { const char* name; const char* actions; bool deferred; } cases[] = {
      {"direct", "count_thread mark ready sleep 60", false},
      {"deferred", "count_thread enter mark ready sleep 3 leave mark left sleep 60", true}};
  for (auto k : cases) {
    SCOPED_TRACE(k.name);
    TEST_CLIENT c;
    ASSERT_TRUE(c.prepare(INIT_SETTINGS()));
    ASSERT_TRUE(c.start(std::string("--send_periodic_status 0 --suspend_all_threads 1 startup ") +
                        k.actions));
    ASSERT_TRUE(c.wait_file("ready", 10)) << c.log();
    COUNTER counter(c);
    ASSERT_TRUE(counter.find()) << c.log();
    ASSERT_TRUE(counter.moves(5));
    ASSERT_TRUE(c.send(c.area->control_to_app, "<suspend/>"));
    ASSERT_TRUE(wait_consumed(c.area->control_to_app, 5));
    if (k.deferred) {
      EXPECT_TRUE(counter.moves(2)) << "suspended inside the critical section";
      EXPECT_FALSE(c.exists("left"));
    }
    EXPECT_TRUE(counter.stops(1, 10)) << "the second thread runs on while suspended";
    long held = counter.value();
    sleep_seconds(1);
    EXPECT_EQ(counter.value(), held);
    if (k.deferred) {
      EXPECT_FALSE(c.exists("left")) << "the worker stops in tarvo_leave_critical";
    }
    ASSERT_TRUE(c.send(c.area->control_to_app, "<resume/>"));
    if (k.deferred) {
      EXPECT_TRUE(c.wait_file("left", 5));
    }
    sleep_seconds(1);
    EXPECT_TRUE(counter.moves(5)) << "the second thread stays stopped after the resume";
  }
}

// The two start-ups without an options record use the defaults (one with every thread
// suspended), whatever record the application filled in.
TEST_F(ClientLink, DefaultAndMultithreadStartupsRunWithTheirOwnOptions) {
  struct { const char* startup; bool all_threads; } cases[] = {{"startup_default", false},
                                                               {"startup_multithread", true}};
  for (auto k : cases) {
    SCOPED_TRACE(k.startup);
    TEST_CLIENT c;
    ASSERT_TRUE(c.prepare(INIT_SETTINGS()));
    ASSERT_TRUE(c.start(std::string("--is_main_program 0 --send_periodic_status 0 "
                                    "--act_on_control 0 ") +
                        k.startup + " count_thread mark ready work 60"));
    ASSERT_TRUE(c.wait_file("ready", 10)) << c.log();
    EXPECT_NE(c.log().find("test_app: startup 0\n"), std::string::npos) << "standard error is "
                                                                        "in stderr.txt";
    EXPECT_TRUE(c.exists("tarvo_lockfile"));
    bool timer_update = false;  // the worker's reports carry a fraction, the timer's none yet
    for (double end = seconds_now() + 5; !timer_update && seconds_now() < end;) {
      timer_update = c.receive(c.area->status_from_app, 1).find("<fraction_done>") ==
                     std::string::npos;
    }
    EXPECT_TRUE(timer_update) << "no periodic status";
    COUNTER counter(c);
    ASSERT_TRUE(counter.find()) << c.log();
    ASSERT_TRUE(c.send(c.area->control_to_app, "<suspend/>"));
    ASSERT_TRUE(wait_consumed(c.area->control_to_app, 5));
    std::string last;
    EXPECT_TRUE(goes_quiet(c.area->status_from_app, 1.5, 10, last)) << "the worker still reports";
    if (k.all_threads) {
      EXPECT_TRUE(counter.stops(1, 10));
    } else {
      EXPECT_TRUE(counter.moves(2)) << "only the worker is suspended";
    }
    ASSERT_TRUE(c.send(c.area->control_to_app, "<resume/>"));
    EXPECT_NE(c.receive(c.area->status_from_app, 3), "");
    EXPECT_TRUE(counter.moves(5));
    ASSERT_TRUE(c.send(c.area->control_to_app, "<quit/>"));
    EXPECT_EQ(c.wait_exit(5), 0);
    EXPECT_FALSE(c.exists("tarvo_lockfile"));
  }
}

TEST_F(ClientLink, QuitEndsAtOnceOutsideCriticalSection) {
  ASSERT_TRUE(launch("startup mark started sleep 30"));
  ASSERT_TRUE(client.wait_file("started", 10)) << client.log();
  EXPECT_TRUE(client.exists("tarvo_lockfile"));
  ASSERT_TRUE(client.send(client.area->control_to_app, "<quit/>"));
  EXPECT_EQ(client.wait_exit(5), 0);
  EXPECT_FALSE(client.exists("tarvo_lockfile"));
  EXPECT_FALSE(client.exists("tarvo_finish_called"));
}

TEST_F(ClientLink, QuitAndAbortWaitForEndOfCriticalSection) {
  struct { const char* request; long status; } cases[] = {{"<quit/>", 0}, {"<abort/>", 194}};
  for (auto c : cases) {
    SCOPED_TRACE(c.request);
    TEST_CLIENT cl;
    ASSERT_TRUE(cl.prepare(INIT_SETTINGS()));
    ASSERT_TRUE(cl.start("startup enter mark inside sleep 2 leave mark after_leave sleep 30"));
    ASSERT_TRUE(cl.wait_file("inside", 10)) << cl.log();
    ASSERT_TRUE(cl.send(cl.area->control_to_app, c.request));
    EXPECT_EQ(cl.wait_exit(1), TEST_CLIENT::NO_EXIT) << "ended inside the critical section";
    EXPECT_EQ(cl.wait_exit(5), c.status);
    EXPECT_FALSE(cl.exists("after_leave"));
    EXPECT_FALSE(cl.exists("tarvo_lockfile"));
  }
}

TEST_F(ClientLink, AbortOutsideCriticalSectionEndsThroughCrashDump) {
  ASSERT_TRUE(launch("startup mark started sleep 30"));
  ASSERT_TRUE(client.wait_file("started", 10)) << client.log();
  ASSERT_TRUE(client.send(client.area->control_to_app, "<abort/>"));
  EXPECT_EQ(client.wait_exit(30), CRASH_ABORT) << client.log();
}

TEST_F(ClientLink, RecordOnlyModeLeavesRequestsToApplication) {
  ASSERT_TRUE(launch("--act_on_control 0 startup mark started wait_quit 10 status return 7"));
  ASSERT_TRUE(client.wait_file("started", 10)) << client.log();
  ASSERT_TRUE(client.send(client.area->heartbeat_to_app,
                          "<heartbeat/><wss>1234</wss><suspend_network>1</suspend_network>"));
  ASSERT_TRUE(client.send(client.area->control_to_app, "<suspend/><reread_app_info/>"));
  ASSERT_TRUE(client.send(client.area->control_to_app, "<quit/>"));
  EXPECT_EQ(client.wait_exit(10), 7) << "the runtime itself must not end the process";
  std::string log = client.log();
  EXPECT_NE(log.find("test_app: wait_quit quit=1"), std::string::npos) << log;
  EXPECT_EQ(status_line(log),
            "test_app: status suspended=1 quit=1 abort=0 heartbeat_lost=0 reread=1 wss=1234 "
            "max_wss=0 suspend_network=1 standalone=0");
}

TEST_F(ClientLink, CheckpointComesDueAfterThePeriod) {
  INIT_SETTINGS s;
  s.checkpoint_period = 1.9;  // cut to 1 second
  ASSERT_TRUE(launch("startup checkpoint return 3", s));
  EXPECT_EQ(client.wait_exit(10), 3);
  EXPECT_NE(client.log().find("test_app: checkpoint done 0"), std::string::npos) << client.log();
}

TEST_F(ClientLink, StandaloneWithoutInitData) {
  INIT_SETTINGS s;
  s.write_init_data = false;
  ASSERT_TRUE(launch("startup progress 1 0 0.5 status return 5", s));
  EXPECT_EQ(client.wait_exit(10), 5);
  std::string log = client.log();
  EXPECT_NE(log.find("): Can't open init data file - running in standalone mode\n"),
            std::string::npos) << log;
  EXPECT_EQ(log.find("shared mem"), std::string::npos);
  EXPECT_NE(log.find("test_app: progress 0\n"), std::string::npos);
  EXPECT_NE(status_line(log).find("standalone=1"), std::string::npos);
  EXPECT_EQ(client.area->status_from_app.full, 0) << "nothing sent";
}

TEST_F(ClientLink, StandaloneWithoutSegment) {
  INIT_SETTINGS s;
  s.create_segment = false;
  ASSERT_TRUE(launch("startup progress 1 0 0.5 status return 5", s));
  EXPECT_EQ(client.wait_exit(10), 5);
  std::string log = client.log();
  EXPECT_NE(log.find("): Can't set up shared mem: -1. Will run in standalone mode.\n"),
            std::string::npos) << log;
  EXPECT_NE(log.find("test_app: progress 0\n"), std::string::npos);
  EXPECT_NE(status_line(log).find("standalone=1"), std::string::npos);
}

TEST_F(ClientLink, SecondStartupIsRefused) {
  ASSERT_TRUE(launch("startup startup return 0"));
  EXPECT_EQ(client.wait_exit(10), 0);
  std::string log = client.log();
  EXPECT_NE(log.find("test_app: startup 0\n"), std::string::npos) << log;
  EXPECT_NE(log.find("test_app: startup -194\n"), std::string::npos) << log;
}

// Names of files added and removed in a directory, in the order the system reports them.
struct DIR_WATCH {
  HANDLE dir = INVALID_HANDLE_VALUE;
  OVERLAPPED ov{};
  alignas(DWORD) char buf[16384];
  std::vector<std::string> events;

  bool start(const std::string& path) {
    dir = CreateFileA(path.c_str(), FILE_LIST_DIRECTORY,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (dir == INVALID_HANDLE_VALUE) return false;
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    return arm();
  }
  bool arm() {
    ResetEvent(ov.hEvent);
    return ReadDirectoryChangesW(dir, buf, sizeof(buf), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME,
                                 nullptr, &ov, nullptr);
  }
  void poll(DWORD ms) {
    if (WaitForSingleObject(ov.hEvent, ms) != WAIT_OBJECT_0) return;
    DWORD n = 0;
    if (GetOverlappedResult(dir, &ov, &n, FALSE) && n > 0) {
      for (char* p = buf;;) {
        auto* info = reinterpret_cast<FILE_NOTIFY_INFORMATION*>(p);
        char name[MAX_PATH] = "";
        WideCharToMultiByte(CP_ACP, 0, info->FileName, info->FileNameLength / 2, name,
                            sizeof(name) - 1, nullptr, nullptr);
        if (info->Action == FILE_ACTION_ADDED) events.push_back(std::string("+") + name);
        if (info->Action == FILE_ACTION_REMOVED) events.push_back(std::string("-") + name);
        if (!info->NextEntryOffset) break;
        p += info->NextEntryOffset;
      }
    }
    arm();
  }
  int index_of(const std::string& e) const {
    for (size_t i = 0; i < events.size(); i++) {
      if (events[i] == e) return static_cast<int>(i);
    }
    return -1;
  }
  ~DIR_WATCH() {
    if (dir != INVALID_HANDLE_VALUE) {
      CancelIo(dir);
      CloseHandle(dir);
    }
    if (ov.hEvent) CloseHandle(ov.hEvent);
  }
};

TEST_F(ClientLink, FinishSendsFinalStatusThenMarkerThenDropsLock) {
  ASSERT_TRUE(launch("--send_periodic_status 0 startup fraction 0.3 mark finishing finish 0"));
  DIR_WATCH watch;
  ASSERT_TRUE(watch.start(client.dir));
  ASSERT_TRUE(client.wait_file("finishing", 10)) << client.log();
  DWORD called = GetTickCount();
  std::string final_status;
  bool marker_before_status = false;
  long status = TEST_CLIENT::NO_EXIT;
  while (status == TEST_CLIENT::NO_EXIT && GetTickCount() - called < 10000) {
    char msg[SLOT_SIZE];
    if (client.area->status_from_app.receive(msg)) {
      final_status = msg;
      marker_before_status = client.exists("tarvo_finish_called");
    }
    watch.poll(5);
    status = client.wait_exit(0);
  }
  DWORD took = GetTickCount() - called;
  for (int i = 0; i < 20; i++) watch.poll(10);
  EXPECT_EQ(status, 0);
  EXPECT_GE(took, 1800u);
  EXPECT_LT(took, 4000u);
  EXPECT_NE(final_status.find("<fraction_done>1.000000e+00</fraction_done>\n"), std::string::npos)
      << final_status;
  EXPECT_FALSE(marker_before_status);
  EXPECT_EQ(client.read("tarvo_finish_called"), "");
  EXPECT_TRUE(client.exists("tarvo_finish_called"));
  EXPECT_FALSE(client.exists("tarvo_lockfile"));
  int added = watch.index_of("+tarvo_finish_called"), removed = watch.index_of("-tarvo_lockfile");
  ASSERT_GE(added, 0);
  ASSERT_GE(removed, 0);
  EXPECT_LT(added, removed) << "the marker exists before the lock file goes";
  EXPECT_EQ(count_of(client.log(), "): called tarvo_finish\n"), 1);
}

TEST_F(ClientLink, FinishWithErrorLeavesNoMarker) {
  ASSERT_TRUE(launch("startup finish 195"));
  EXPECT_EQ(client.wait_exit(10), 195);
  EXPECT_FALSE(client.exists("tarvo_finish_called"));
  EXPECT_FALSE(client.exists("tarvo_lockfile"));
}

TEST_F(ClientLink, TemporaryExitLeavesDelayAndReason) {
  ASSERT_TRUE(launch("startup temp_exit 600 Waiting_for_GPU"));
  EXPECT_EQ(client.wait_exit(10), 0);
  EXPECT_EQ(client.read_text("tarvo_temporary_exit"), "600\nWaiting_for_GPU\n");
  EXPECT_FALSE(client.exists("tarvo_lockfile"));
}

TEST_F(ClientLink, NonMainProgramNeverTouchesLockOrFinishMarker) {
  ASSERT_TRUE(launch("--is_main_program 0 startup mark started sleep 0.5 finish 0"));
  ASSERT_TRUE(client.wait_file("started", 10)) << client.log();
  EXPECT_FALSE(client.exists("tarvo_lockfile"));
  EXPECT_EQ(client.wait_exit(10), 0);
  EXPECT_FALSE(client.exists("tarvo_finish_called"));
}

static bool process_alive(unsigned long pid) {
  HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid);
  if (!h) return false;
  DWORD code = 0;
  bool alive = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
  CloseHandle(h);
  return alive;
}

TEST_F(ClientLink, ChildProcessesEndWithTheApplicationOnlyWhenAsked) {
  for (int kill = 0; kill <= 1; kill++) {
    SCOPED_TRACE(kill ? "kill_child_processes" : "children left alone");
    TEST_CLIENT c;
    ASSERT_TRUE(c.prepare(INIT_SETTINGS()));
    ASSERT_TRUE(c.start("--kill_child_processes " + std::to_string(kill) +
                        " startup spawn_child finish 0"));
    EXPECT_EQ(c.wait_exit(10), 0);
    unsigned long child = 0;
    ASSERT_EQ(sscanf(c.read("child_pid").c_str(), "%lu", &child), 1) << c.log();
    EXPECT_EQ(process_alive(child), kill == 0);
    terminate_pid(child);
  }
}

TEST_F(ClientLink, TemporaryExitWithoutReasonLeavesOneLine) {
  ASSERT_TRUE(launch("startup temp_exit_null 300"));
  EXPECT_EQ(client.wait_exit(10), 0);
  EXPECT_EQ(client.read_text("tarvo_temporary_exit"), "300\n");
  EXPECT_FALSE(client.exists("tarvo_lockfile"));
  EXPECT_FALSE(client.exists("tarvo_finish_called"));
}

// The job wrapper ends through tarvo_finish when its job file is bad, before any start-up.
TEST_F(ClientLink, FinishBeforeStartupEndsWithItsStatusAndNoMarker) {
  INIT_SETTINGS s;
  s.write_init_data = false;
  s.create_segment = false;
  ASSERT_TRUE(launch("finish -108", s));
  EXPECT_EQ(client.wait_exit(10), -108);
  EXPECT_FALSE(client.exists("tarvo_finish_called"));
  EXPECT_FALSE(client.exists("tarvo_lockfile"));
}

TEST_F(ClientLink, NetworkHandshake) {
  ASSERT_TRUE(launch("startup need_network wait_network 20 network_done mark done sleep 30"));
  ASSERT_TRUE(client.wait_log("test_app: need_network poll=1\n", 10)) << client.log();
  // The timer's update carries the wish right after the CPU times (no fraction is known yet).
  std::string msg = client.receive(client.area->status_from_app, 3);
  const std::string times_end = "</checkpoint_cpu_time>\n";
  size_t at = msg.find(times_end);
  ASSERT_NE(at, std::string::npos) << msg;
  EXPECT_EQ(msg.substr(at + times_end.size()), "<want_network>1</want_network>\n") << msg;
  EXPECT_FALSE(client.exists("done")) << "the application waits for the client's answer";
  ASSERT_TRUE(client.send(client.area->control_to_app, "<network_available/>"));
  ASSERT_TRUE(client.wait_file("done", 5)) << client.log();
  EXPECT_NE(client.log().find("test_app: wait_network poll=0\n"), std::string::npos);
  std::string later = client.fresh_message(client.area->status_from_app, 10);
  ASSERT_NE(later, "");
  EXPECT_EQ(later.find("want_network"), std::string::npos) << later;
}

TEST_F(ClientLink, VersionMarkerStaysInTheExecutable) {
  FILE* f = fopen(TEST_APP_EXE, "rb");
  ASSERT_NE(f, nullptr);
  std::string bytes;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) bytes.append(buf, n);
  fclose(f);
  EXPECT_NE(bytes.find(std::string("API_VERSION_7.2.4") + '\0'), std::string::npos);
}

TEST_F(ClientLink, WorkerDropsToIdlePriorityUnlessKeptNormal) {
  struct { int keep; int priority; } cases[] = {{0, THREAD_PRIORITY_IDLE}, {1, THREAD_PRIORITY_NORMAL}};
  for (auto c : cases) {
    SCOPED_TRACE(c.keep);
    TEST_CLIENT cl;
    ASSERT_TRUE(cl.prepare(INIT_SETTINGS()));
    ASSERT_TRUE(cl.start("--keep_normal_priority " + std::to_string(c.keep) +
                         " priority startup priority return 0"));
    EXPECT_EQ(cl.wait_exit(10), 0);
    std::string log = cl.log();
    EXPECT_NE(log.find("test_app: priority " + std::to_string(c.priority) + "\n"),
              std::string::npos) << log;
  }
}

TEST_F(ClientLink, UnreadableInitDataGivesStandaloneWithoutAttaching) {
  INIT_SETTINGS s;
  s.write_init_data = false;
  ASSERT_TRUE(client.prepare(s));
  FILE* f = fopen(client.path("init_data.xml").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("<not_init_data>\n", f);
  fclose(f);
  ASSERT_TRUE(client.start("startup progress 1 0 0.5 status return 4"));
  EXPECT_EQ(client.wait_exit(10), 4);
  std::string log = client.log();
  EXPECT_NE(log.find("no start tag in app init data\n"), std::string::npos) << log;
  EXPECT_NE(log.find("): Can't parse init data file - running in standalone mode\n"),
            std::string::npos) << log;
  EXPECT_EQ(log.find("shared mem"), std::string::npos) << "no attachment is tried";
  EXPECT_NE(log.find("test_app: progress 0\n"), std::string::npos);
  EXPECT_NE(status_line(log).find("standalone=1"), std::string::npos);
  EXPECT_EQ(client.area->status_from_app.full, 0) << "nothing sent although the block exists";
}
