#include "platform/process.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/win_text.h"
#include "tests/test_support.h"

namespace {

std::string task_app() { return windows_path_of(TASK_APP_PATH); }

std::string task_line(const std::string& args) { return "\"" + task_app() + "\" " + args; }

// A fresh directory whose name the ANSI code page cannot spell ("Omega" as the Greek letter).
std::string omega_dir(const char* tag) {
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  std::string dir = wide_to_utf8(std::wstring(tmp)) + "tarvo_proc_\xCE\xA9mega_" + tag + "_" +
                    std::to_string(GetCurrentProcessId());
  CreateDirectoryW(utf8_to_wide(dir).c_str(), nullptr);
  return dir;
}

void write_file(const std::string& path, const std::string& text) {
  FILE* f = _wfopen(utf8_to_wide(path).c_str(), L"wb");
  ASSERT_NE(f, nullptr) << path;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

std::string read_file(const std::string& path) {
  FILE* f = _wfopen(utf8_to_wide(path).c_str(), L"rb");
  if (!f) return "<missing>";
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

void append_file(const std::string& path, const std::string& text) {
  FILE* f = _wfopen(utf8_to_wide(path).c_str(), L"ab");
  ASSERT_NE(f, nullptr) << path;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

// Polls (bounded) until the main process has ended; its exit code, or -1000 on timeout.
int wait_main_end(const PROCESS_TREE& tree, double seconds = 20) {
  int code = 0;
  unsigned long err = 0;
  for (int i = 0; i < seconds * 20; i++) {
    if (tree_poll_end(tree, code, err)) {
      EXPECT_EQ(err, 0u);
      return code;
    }
    Sleep(50);
  }
  return -1000;
}

// The CPU the tree gains over ms, once a suspension or resumption has taken hold.
double cpu_gain(PROCESS_TREE& tree, DWORD ms) {
  Sleep(200);
  tree_sample(tree);
  double before = tree.cpu_seen;
  Sleep(ms);
  tree_sample(tree);
  return tree.cpu_seen - before;
}

TEST(ProcessTree, ChildGetsExactlyTheDescribedStartAtIdlePriority) {
  std::string dir = omega_dir("start");
  write_file(dir + "\\in.txt", "the input\n");
  write_file(dir + "\\out.txt", "0123456789\n");
  write_file(dir + "\\err.txt", "kept\n");
  SPAWN_DESC d;
  d.program = task_app();
  d.command_line = task_line("--info info.txt --stdout OUT --stderr ERR --sleep 1");
  d.work_dir = dir;
  d.environment = {"TARVO_A=1", "TARVO_B=two words"};
  d.set_streams = true;
  d.std_in = open_child_stream(dir + "\\in.txt", "r");
  d.std_out = open_child_stream(dir + "\\out.txt", "w");
  d.std_err = open_child_stream(dir + "\\err.txt", "a");
  ASSERT_NE(d.std_in, nullptr);
  ASSERT_NE(d.std_out, nullptr);
  ASSERT_NE(d.std_err, nullptr);
  // Written after the open: an append-only handle still writes after it, "w" at the start.
  append_file(dir + "\\err.txt", "later\n");
  d.priority = SPAWN_IDLE_PRIORITY;
  d.idle_main_thread = true;
  d.no_window = true;
  PROCESS_TREE tree;
  unsigned long container_error = 99;
  ASSERT_EQ(tree_start(d, tree, container_error), 0u);
  close_child_stream(d.std_in);
  close_child_stream(d.std_out);
  close_child_stream(d.std_err);
  EXPECT_EQ(container_error, 0u);
  EXPECT_NE(tree.container, nullptr);
  EXPECT_NE(tree.create_time, 0);
  // The class given at the start reads as normal under Wine, which ignores it; the main
  // thread's own priority is set afterwards and reads back.
  EXPECT_EQ(GetThreadPriority((HANDLE)tree.main.thread), THREAD_PRIORITY_IDLE);
  EXPECT_EQ(wait_main_end(tree), 0);

  std::string info = read_file(dir + "\\info.txt");  // found there: the child ran in dir
  std::vector<std::string> ours;
  for (const std::string& e : lines_with(info, "env ")) {
    // Wine adds its own entries to every process.
    if (e.compare(0, 4, "WINE") && e.compare(0, 12, "SystemDrive=") &&
        e.compare(0, 11, "SystemRoot=")) {
      ours.push_back(e);
    }
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"TARVO_A=1", "TARVO_B=two words"})) << info;
  EXPECT_NE(info.find("stdin\nthe input\n"), std::string::npos) << info;
  // The child's text-mode stream ends its lines with CR LF.
  EXPECT_EQ(read_file(dir + "\\out.txt"), "OUT\r\n56789\n");
  EXPECT_EQ(read_file(dir + "\\err.txt"), "kept\nlater\nERR\r\n");
  tree_close(tree);
  for (const char* f : {"in.txt", "out.txt", "err.txt", "info.txt"}) {
    DeleteFileW(utf8_to_wide(dir + "\\" + f).c_str());
  }
  RemoveDirectoryW(utf8_to_wide(dir).c_str());
}

TEST(ProcessTree, OnlyTheThreeModesOpenAStream) {
  std::string dir = omega_dir("modes");
  std::string path = dir + "\\s.txt";
  EXPECT_EQ(open_child_stream(path, "r"), nullptr) << "reading needs an existing file";
  for (const char* mode : {"x", "rw", "", "w+"}) {
    EXPECT_EQ(open_child_stream(path, mode), nullptr) << mode;
  }
  void* h = open_child_stream(path, "w");
  ASSERT_NE(h, nullptr) << "created when missing";
  close_child_stream(h);
  EXPECT_EQ(GetFileAttributesW(utf8_to_wide(path).c_str()) != INVALID_FILE_ATTRIBUTES, true);
  DeleteFileW(utf8_to_wide(path).c_str());
  RemoveDirectoryW(utf8_to_wide(dir).c_str());
}

// 259 is also the code that reads as "still active".
TEST(ProcessTree, EndIsTheSignalledStateWhateverTheCode) {
  for (int code : {0, 3, 259}) {
    SPAWN_DESC d;
    d.command_line = task_line("--exit " + std::to_string(code));
    PROCESS_TREE tree;
    unsigned long container_error;
    ASSERT_EQ(tree_start(d, tree, container_error), 0u);
    EXPECT_EQ(wait_main_end(tree), code);
    PROCESS p;
    ASSERT_EQ(process_start(d, p), 0u);
    EXPECT_TRUE(process_wait(p, 20));
    EXPECT_FALSE(process_running(p)) << code;
    int got = -1;
    EXPECT_EQ(process_exit_code(p, got), 0u);
    EXPECT_EQ(got, code);
    process_close(p);
    tree_close(tree);
  }
}

TEST(ProcessTree, SampleFollowsAnOrphanUntilTheContainerIsEmpty) {
  SPAWN_DESC d;
  d.command_line = task_line("--orphan cpu 1.5");
  PROCESS_TREE tree;
  unsigned long container_error;
  ASSERT_EQ(tree_start(d, tree, container_error), 0u);
  ASSERT_NE(tree.container, nullptr);
  EXPECT_EQ(wait_main_end(tree), 0);
  tree_sample(tree);
  EXPECT_FALSE(tree.ended) << "the orphan still runs in the container";
  for (int i = 0; i < 400 && !tree.ended; i++) {
    Sleep(50);
    tree_sample(tree);
  }
  EXPECT_TRUE(tree.ended);
  EXPECT_GE(tree.cpu_seen, 1.2) << "the orphan's time is the tree's";
  EXPECT_LT(tree.cpu_seen, 10.0);
  tree_close(tree);
}

TEST(ProcessTree, EndTerminatesTheContainersOrphans) {
  SPAWN_DESC d;
  d.command_line = task_line("--orphan sleep 60");
  PROCESS_TREE tree;
  unsigned long container_error;
  ASSERT_EQ(tree_start(d, tree, container_error), 0u);
  EXPECT_EQ(wait_main_end(tree), 0);
  tree_sample(tree);
  ASSERT_FALSE(tree.ended);
  tree_end(tree);
  for (int i = 0; i < 100 && !tree.ended; i++) {
    Sleep(50);
    tree_sample(tree);
  }
  EXPECT_TRUE(tree.ended) << "the orphan outlived the end of its tree";
  tree_close(tree);
}

TEST(ProcessTree, SuspendAndResumeTheMainProcessOrTheWholeFamily) {
  for (bool whole : {false, true}) {
    SPAWN_DESC d;
    d.command_line = task_line("--cpu 60");
    PROCESS_TREE tree;
    unsigned long container_error;
    ASSERT_EQ(tree_start(d, tree, container_error), 0u);
    for (int i = 0; i < 200 && tree.cpu_seen < 0.3; i++) {
      Sleep(50);
      tree_sample(tree);
    }
    ASSERT_GE(tree.cpu_seen, 0.3) << "never ran";
    tree_suspend(tree, whole);
    EXPECT_LT(cpu_gain(tree, 1000), 0.1) << whole;
    tree_resume(tree, whole);
    EXPECT_GT(cpu_gain(tree, 1000), 0.4) << whole;
    tree_end(tree);
    EXPECT_EQ(wait_main_end(tree), 0) << "ended with code 0";
    tree_close(tree);
  }
}

TEST(Process, StartWaitTerminateAndTheSystemsCodeOfAFailure) {
  SPAWN_DESC missing;
  missing.program = task_app() + ".missing.exe";
  missing.command_line = "x";
  PROCESS p;
  EXPECT_EQ(process_start(missing, p), (unsigned long)ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(p.handle, nullptr);

  SPAWN_DESC d;
  d.command_line = task_line("--sleep 60");
  ASSERT_EQ(process_start(d, p), 0u);
  EXPECT_NE(p.pid, 0u);
  EXPECT_TRUE(process_running(p));
  EXPECT_FALSE(process_wait(p, 0.2));
  EXPECT_TRUE(process_terminate(p, 7));
  EXPECT_TRUE(process_wait(p, 10));
  int code = 0;
  EXPECT_EQ(process_exit_code(p, code), 0u);
  EXPECT_EQ(code, 7);
  process_close(p);
  EXPECT_EQ(p.handle, nullptr);
}

TEST(Process, TerminatedById) {
  SPAWN_DESC d;
  d.command_line = task_line("--sleep 60");
  PROCESS p;
  ASSERT_EQ(process_start(d, p), 0u);
  EXPECT_TRUE(process_id_terminate((int)p.pid, 5, 10));
  EXPECT_FALSE(process_running(p));
  int code = 0;
  EXPECT_EQ(process_exit_code(p, code), 0u);
  EXPECT_EQ(code, 5);
  process_close(p);
}

TEST(Process, TheCallingProcessAndTheInterpreter) {
  EXPECT_NE(process_command_line_utf8().find("process_win_test"), std::string::npos);
  std::string self = current_program_path();
  EXPECT_NE(self.find("process_win_test.exe"), std::string::npos) << self;
  EXPECT_EQ(current_process_id(), GetCurrentProcessId());
  std::string cmd;
  ASSERT_EQ(command_interpreter_path(cmd), 0);
  EXPECT_EQ(cmd.size() > 8 && cmd.compare(cmd.size() - 8, 8, "\\cmd.exe") == 0, true) << cmd;
  EXPECT_NE(GetFileAttributesW(utf8_to_wide(cmd).c_str()), INVALID_FILE_ATTRIBUTES) << cmd;
}

}  // namespace
