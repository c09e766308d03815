// The engines' worker threads run at idle priority while the calling thread keeps its own: the
// wrapper packs and unpacks on a volunteer's machine in its idle time only.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "archive/unzip_engine.h"
#include "archive/zip_engine.h"
#include "util/test_dir.h"

namespace {

namespace fs = std::filesystem;

std::set<DWORD> own_threads() {
  std::set<DWORD> out;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return out;
  THREADENTRY32 e;
  e.dwSize = sizeof e;
  for (BOOL ok = Thread32First(snap, &e); ok; ok = Thread32Next(snap, &e)) {
    if (e.th32OwnerProcessID == GetCurrentProcessId()) out.insert(e.th32ThreadID);
  }
  CloseHandle(snap);
  return out;
}

double cpu_seconds_of(HANDLE thread) {
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(thread, &created, &exited, &kernel, &user)) return 0;
  auto ticks = [](const FILETIME& t) {
    return (unsigned long long)t.dwHighDateTime << 32 | t.dwLowDateTime;
  };
  return double(ticks(kernel) + ticks(user)) / 1e7;
}

// A reading counts once the thread has done some work of its own: a thread read in the moment
// between its creation and its first instruction still has its creator's priority.
const double WORKED_SECONDS = 0.015;

// Runs work on a thread of its own at normal priority, and meanwhile reads the priority of every
// other thread that appears in the process and has worked. Returns, per such thread, its
// readings in order.
std::map<DWORD, std::vector<int>> priorities_while(const std::function<void()>& work,
                                                   int& caller_priority) {
  std::set<DWORD> before = own_threads();
  std::atomic<bool> done{false};
  std::atomic<DWORD> caller{0};
  std::thread runner([&] {
    caller = GetCurrentThreadId();
    work();
    caller_priority = GetThreadPriority(GetCurrentThread());
    done = true;
  });
  std::map<DWORD, HANDLE> threads;
  std::map<DWORD, std::vector<int>> seen;
  while (!done) {
    for (DWORD tid : own_threads()) {
      if (before.count(tid) || tid == caller || threads.count(tid)) continue;
      HANDLE t = OpenThread(THREAD_QUERY_INFORMATION, FALSE, tid);
      if (t) threads[tid] = t;
    }
    // Handles kept, so a thread is read many times between two slow listings.
    for (int i = 0; i < 20 && !done; i++) {
      for (const auto& t : threads) {
        if (cpu_seconds_of(t.second) < WORKED_SECONDS) continue;
        int p = GetThreadPriority(t.second);
        if (p != THREAD_PRIORITY_ERROR_RETURN) seen[t.first].push_back(p);
      }
      Sleep(1);
    }
  }
  runner.join();
  for (const auto& t : threads) CloseHandle(t.second);
  return seen;
}

// Every reading of a worker that has worked is idle. Returns how many workers were judged: on a
// loaded machine a run may end before any worker was read, and the caller runs the work again.
int check_idle_workers(const std::map<DWORD, std::vector<int>>& seen) {
  int judged = 0;
  for (const auto& t : seen) {
    judged++;
    for (int p : t.second) {
      EXPECT_EQ(p, THREAD_PRIORITY_IDLE) << "worker thread " << t.first;
    }
  }
  return judged;
}

const int MAX_ROUNDS = 40;

std::vector<char*> argv_of(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  return argv;
}

// Files of compressible but not trivial text, so that each takes the engines some time.
std::vector<std::string> write_inputs(const fs::path& dir, int count, size_t bytes) {
  std::vector<std::string> names;
  std::mt19937 r(7);
  for (int i = 0; i < count; i++) {
    fs::path p = dir / ("in_" + std::to_string(i) + ".txt");
    std::ofstream f(p, std::ios::binary);
    std::string line;
    for (size_t n = 0; n < bytes; n += line.size()) {
      line = std::to_string(r() % 100000) + " word" + std::to_string(r() % 37) + "\n";
      f << line;
    }
    names.push_back(p.string());
  }
  return names;
}

TEST(EngineThreads, PackingAndUnpackingWorkersRunAtIdlePriority) {
  fs::path dir = make_test_dir("tarvo_engine_threads_");
  std::vector<std::string> inputs = write_inputs(dir, 64, 2 << 20);
  std::string archive = (dir / "out.zip").string();

  std::vector<std::string> zip_args = {"zip", "-j6q", archive};
  zip_args.insert(zip_args.end(), inputs.begin(), inputs.end());
  int judged = 0;
  for (int round = 0; round < MAX_ROUNDS && judged == 0; round++) {
    fs::remove(archive);
    int caller_priority = -99;
    int zip_rc = -1;
    auto packed = priorities_while(
        [&] {
          ZIP_FAILURE failure;
          auto argv = argv_of(zip_args);
          zip_rc = zip_command(int(zip_args.size()), argv.data(), failure, 8);
        },
        caller_priority);
    ASSERT_EQ(zip_rc, 0);
    EXPECT_EQ(caller_priority, THREAD_PRIORITY_NORMAL) << "the caller's thread keeps its priority";
    judged = check_idle_workers(packed);
  }
  EXPECT_GT(judged, 0) << "no packing worker was seen at work in " << MAX_ROUNDS << " rounds";

  fs::path out = dir / "unpacked";
  fs::create_directories(out);
  std::vector<std::string> unzip_args = {"unzip", "-oq", archive, "-d" + out.string()};
  judged = 0;
  for (int round = 0; round < MAX_ROUNDS && judged == 0; round++) {
    int unzip_rc = -1;
    int caller_priority = -99;
    auto unpacked = priorities_while(
        [&] {
          auto argv = argv_of(unzip_args);
          unzip_rc = unzip_command(int(unzip_args.size()), argv.data(), 8);
        },
        caller_priority);
    ASSERT_EQ(unzip_rc, 0);
    EXPECT_EQ(caller_priority, THREAD_PRIORITY_NORMAL);
    judged = check_idle_workers(unpacked);
  }
  EXPECT_GT(judged, 0) << "no unpacking worker was seen at work in " << MAX_ROUNDS << " rounds";
  EXPECT_TRUE(fs::exists(out / "in_63.txt"));
  remove_test_dir(dir);
}

}  // namespace
