// The slot as something other than the job may have left it: a directory where the wrapper
// keeps one of its files, an output held open by another process, a link that leads out of the
// slot, a checkpoint held at a restart. None of them may turn into a success with less in it.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/archive_fixture.h"
#include "tests/e2e/scenario.h"

namespace {

const char* const ZIP_OUTPUT =
    "<zip_output><zipfilename>result.zip</zipfilename><filename>^out_.*$</filename>"
    "</zip_output>\n";

double now_seconds() { return GetTickCount() / 1000.0; }

// A file opened as a virus scanner opens it: nobody else may open it while it is held.
class EXCLUSIVE_HOLD {
 public:
  // Tries for up to timeout seconds (the file's writer may still have it open).
  bool take(const std::string& path, double timeout_seconds) {
    double end = now_seconds() + timeout_seconds;
    for (;;) {
      h_ = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      if (h_ != INVALID_HANDLE_VALUE) return true;
      if (now_seconds() > end) return false;
      Sleep(20);
    }
  }
  void release() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }
  ~EXCLUSIVE_HOLD() { release(); }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

std::map<std::string, std::string> members_of(const SCENARIO& s, const char* archive) {
  bool ok = false;
  std::map<std::string, std::string> m = zip_members(s.path(archive), ok);
  EXPECT_TRUE(ok) << archive << " cannot be read back";
  return m;
}

bool is_plain_file(const SCENARIO& s, const char* name) {
  DWORD attr = GetFileAttributesA(s.path(name).c_str());
  return attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY);
}

// Neither a finished job nor an archive: the end the client must see after a refusal.
void expect_no_success(const SCENARIO& s) {
  EXPECT_FALSE(s.exists("tarvo_finish_called"));
  EXPECT_FALSE(is_plain_file(s, "result.zip"));
}

struct IN_THE_WAY {
  const char* name;      // a directory of this name is in the slot
  const char* restart;   // wrapper_checkpoint.txt's text, or null for a first start
  bool on_console;       // the line goes to standard error (stderr.txt is the one in the way)
};

TEST(SlotFiles, ADirectoryWhereTheWrapperKeepsAFileEndsTheJobWithALine) {
  const IN_THE_WAY cases[] = {
      {"stderr.txt", nullptr, true},
      {"tarvo_lockfile", nullptr, false},
      {"initial_file_list_temp", nullptr, false},
      {"wrapper_checkpoint_temp.txt", nullptr, false},
      {"wrapper_checkpoint.txt", nullptr, false},
      {"initial_file_list", "1 0.500000\n", false},
      {"wrapper_checkpoint_temp.txt", "0 0.000000\n", false},
      {"result.zip", "1 0.500000\n", false},
  };
  for (const IN_THE_WAY& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.restart ? " at a restart" : " at a first start"));
    SCENARIO s;
    ASSERT_TRUE(s.prepare());
    s.write_file("job.xml",
                 job_of({task_of("--info out_1.txt"),
                         task_of("--info out_2.txt",
                                 "<checkpoint_filename>out_2.txt</checkpoint_filename>")},
                        ZIP_OUTPUT));
    // An input that a restart must never pack.
    s.write_file("out_input.txt", "shipped with the job\n");
    if (c.restart) {
      s.write_file("wrapper_checkpoint.txt", c.restart);
      if (std::string(c.name) != "initial_file_list") {
        s.write_file("initial_file_list",
                     "job.xml\ninit_data.xml\nout_input.txt\nwrapper_checkpoint.txt\n");
      }
    }
    ASSERT_TRUE(CreateDirectoryA(s.path(c.name).c_str(), nullptr));
    ASSERT_TRUE(s.start());
    long code = s.wait_exit(90);
    ASSERT_NE(code, SCENARIO::NO_EXIT);
    EXPECT_EQ(code, 1) << s.log();
    std::string said = c.on_console ? s.console() : s.log();
    EXPECT_NE(said.find(c.name), std::string::npos) << said;
    EXPECT_NE(said.find("directory"), std::string::npos) << said;
    expect_no_success(s);
    EXPECT_FALSE(s.exists("tarvo_temporary_exit")) << "a directory does not go away by itself";
  }
}

std::string two_output_job() {
  return job_of({task_of("--info out_1.txt --sleep 1"), task_of("--info out_2.txt")},
                ZIP_OUTPUT);
}

// Waits for out_1.txt, then holds it without sharing until the tasks have ended and
// hold_after seconds more (or, with hold_after < 0, until the wrapper has exited).
void hold_first_output(SCENARIO& s, double hold_after, long& code) {
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(s.wait_log("(--info out_1.txt --sleep 1)\n", 30)) << s.log();
  EXCLUSIVE_HOLD hold;
  ASSERT_TRUE(hold.take(s.path("out_1.txt"), 30));
  ASSERT_EQ(s.wait_exit(0), SCENARIO::NO_EXIT) << "the job ended before the file was held";
  if (hold_after < 0) {
    code = s.wait_exit(200);
    return;
  }
  ASSERT_TRUE(s.wait_log("(--info out_2.txt)\n", 30)) << s.log();
  double end = now_seconds() + 30;
  while (!s.descendants().empty() && now_seconds() < end) Sleep(50);
  Sleep((DWORD)(hold_after * 1000));
  hold.release();
  code = s.wait_exit(200);
}

TEST(Packing, AnOutputHeldForAMomentIsPackedOnceItIsFree) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  s.write_file("job.xml", two_output_job());
  long code = SCENARIO::NO_EXIT;
  hold_first_output(s, 3.0, code);
  ASSERT_EQ(code, 0) << s.log();
  std::map<std::string, std::string> m = members_of(s, "result.zip");
  ASSERT_EQ(m.size(), 2u) << s.log();
  EXPECT_EQ(m["out_1.txt"], s.read_file("out_1.txt"));
  EXPECT_NE(m["out_1.txt"], "");
  EXPECT_EQ(m["out_2.txt"], s.read_file("out_2.txt"));
}

TEST(Packing, AnOutputHeldThroughoutFailsThePackingWithItsName) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  s.write_file("job.xml", two_output_job());
  long code = SCENARIO::NO_EXIT;
  hold_first_output(s, -1, code);
  ASSERT_NE(code, SCENARIO::NO_EXIT) << s.log();
  EXPECT_TRUE(code != 0 || s.exists("tarvo_temporary_exit")) << s.log();
  expect_no_success(s);
  EXPECT_NE(s.log().find("out_1.txt"), std::string::npos) << s.log();
}

TEST(Packing, ABroadPatternNeverTakesTheWrappersOwnFiles) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  s.write_file("job.xml",
               job_of({task_of("--info out_1.txt")},
                      "<zip_output><zipfilename>result.zip</zipfilename><filename>.*</filename>"
                      "</zip_output>\n"));
  ASSERT_TRUE(s.start());
  ASSERT_EQ(s.wait_exit(60), 0) << s.log();
  std::map<std::string, std::string> m = members_of(s, "result.zip");
  std::vector<std::string> names;
  for (auto& kv : m) names.push_back(kv.first);
  EXPECT_EQ(names, std::vector<std::string>({"out_1.txt"})) << s.log();
}

// A symbolic link at path to target. Under Wine the link is made on the Linux side, where
// Wine itself would make none: Wine shows such a link to the program as a reparse point.
bool make_file_link(const std::string& path, const std::string& target) {
  typedef char*(CDECL * UNIX_NAME)(const WCHAR*);
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  UNIX_NAME unix_name = (UNIX_NAME)(void*)GetProcAddress(kernel, "wine_get_unix_file_name");
  if (!unix_name) {
    return CreateSymbolicLinkA(path.c_str(), target.c_str(),
                               SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
  }
  auto unix_of = [&](const std::string& p) {
    WCHAR w[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, p.c_str(), -1, w, MAX_PATH);
    char* u = unix_name(w);
    std::string out = u ? u : "";
    if (u) HeapFree(GetProcessHeap(), 0, u);
    return out;
  };
  std::string from = unix_of(path), to = unix_of(target);
  if (from.empty() || to.empty()) return false;
#if defined(__i386__)
  int r;
  // symlink(2) of 32-bit Linux.
  __asm__ volatile("int $0x80" : "=a"(r) : "a"(83), "b"(to.c_str()), "c"(from.c_str()) : "memory");
  return r == 0;
#else
  return false;
#endif
}

TEST(Packing, ALinkOutOfTheSlotIsNeverPackedThrough) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  std::string outside = s.dir + ".secret";
  FILE* f = fopen(outside.c_str(), "wb");
  ASSERT_TRUE(f);
  fputs("outside the slot\n", f);
  fclose(f);
  s.write_file("job.xml",
               job_of({task_of("--sleep 2 --info out_1.txt")}, ZIP_OUTPUT));
  ASSERT_TRUE(s.start());
  // Made while the task runs: after the slot's first listing, as an output would be.
  ASSERT_TRUE(s.wait_log("(--sleep 2 --info out_1.txt)\n", 30)) << s.log();
  ASSERT_TRUE(make_file_link(s.path("out_link.txt"), outside));
  // Wine shows a link to a file as a plain file: only where it leads tells.
  ASSERT_EQ(s.read_file("out_link.txt"), "outside the slot\n");
  long code = s.wait_exit(60);
  DeleteFileA(outside.c_str());
  ASSERT_NE(code, SCENARIO::NO_EXIT);
  std::string log = s.log();
  EXPECT_NE(log.find("out_link.txt"), std::string::npos) << log;
  if (code == 0) {
    std::map<std::string, std::string> m = members_of(s, "result.zip");
    EXPECT_EQ(m.count("out_link.txt"), 0u) << log;
    EXPECT_EQ(m.count("out_1.txt"), 1u) << log;
    for (auto& kv : m) EXPECT_EQ(kv.second.find("outside the slot"), std::string::npos);
  } else {
    expect_no_success(s);
  }
}

// A job whose first task finished before the restart; the slot as that start left it.
void restart_slot(SCENARIO& s) {
  s.write_file("job.xml",
               job_of({task_of("--info ran_again.txt"), task_of("--info out_2.txt")},
                      ZIP_OUTPUT));
  s.write_file("out_input.txt", "shipped with the job\n");
  s.write_file("out_1.txt", "the first task's result\n");
  const char* list = "job.xml\ninit_data.xml\nout_input.txt\nwrapper_checkpoint.txt\n";
  s.write_file("initial_file_list", list);
  s.write_file("wrapper_checkpoint.txt", "1 2.500000\n");
}

TEST(Restart, ACheckpointHeldForAMomentIsReadOnceItIsFree) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  restart_slot(s);
  std::string list = s.read_file("initial_file_list");
  EXCLUSIVE_HOLD hold;
  ASSERT_TRUE(hold.take(s.path("wrapper_checkpoint.txt"), 5));
  ASSERT_TRUE(s.start());
  Sleep(3000);
  hold.release();
  ASSERT_EQ(s.wait_exit(90), 0) << s.log();
  EXPECT_FALSE(s.exists("ran_again.txt")) << "the completed task ran again";
  EXPECT_EQ(s.read_file("initial_file_list"), list) << "the list was recorded again";
  std::map<std::string, std::string> m = members_of(s, "result.zip");
  EXPECT_EQ(m.size(), 2u) << s.log();
  EXPECT_EQ(m["out_1.txt"], "the first task's result\n");
  EXPECT_EQ(m.count("out_2.txt"), 1u);
  EXPECT_EQ(s.read_file("wrapper_checkpoint.txt").substr(0, 2), "2 ");
}

TEST(Restart, ACheckpointHeldThroughoutIsATemporaryExit) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  restart_slot(s);
  std::string list = s.read_file("initial_file_list");
  EXCLUSIVE_HOLD hold;
  ASSERT_TRUE(hold.take(s.path("wrapper_checkpoint.txt"), 5));
  ASSERT_TRUE(s.start());
  long code = s.wait_exit(200);
  hold.release();
  ASSERT_NE(code, SCENARIO::NO_EXIT);
  EXPECT_EQ(code, 0) << s.log();
  EXPECT_TRUE(s.exists("tarvo_temporary_exit")) << s.log();
  EXPECT_NE(s.log().find("wrapper_checkpoint.txt"), std::string::npos) << s.log();
  EXPECT_FALSE(s.exists("ran_again.txt"));
  EXPECT_FALSE(s.exists("out_2.txt")) << "no task may run on a checkpoint it could not read";
  EXPECT_EQ(s.read_file("initial_file_list"), list);
  EXPECT_EQ(s.read_file("wrapper_checkpoint.txt"), "1 2.500000\n");
  expect_no_success(s);
}

}  // namespace
