// Names the ANSI code page cannot spell ("Omega" as the Greek letter) through the real
// wrapper: a program, a fraction-done file, a checkpoint file and an output; and an output that
// another program holds open without sharing for longer than a passing scan.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/tarvo_zip.h"
#include "tests/e2e/scenario.h"
#include "util/file_ops.h"
#include "util/test_dir.h"

namespace {

// Runs the real wrapper while the test itself plays the task's part: the task only sleeps, and the
// test writes the progress, checkpoint and output files beside it. Names stay UTF-8 in
// std::string, and wide turns them into UTF-16 just before a Windows call, so the letter in OMEGA
// need not fit the code page here. Each test waits for started.txt, which the task writes, because
// files made before the job's start would not count as its outputs. The archive is unpacked again
// at the end to compare contents.
const char* const OMEGA = "\xCE\xA9";

// With length -1 the count includes the terminator: "ab" gives n = 3 and a string of 2, and the
// second call's null falls on the string's own terminator. Empty text gives n = 1 and a failed
// conversion 0; both return an empty string.
std::wstring wide(const std::string& utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  std::wstring w(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &w[0], n);
  return w;
}

bool write_wide(const std::string& path, const std::string& text) {
  FILE* f = _wfopen(wide(path).c_str(), L"wb");
  if (!f) return false;
  fwrite(text.data(), 1, text.size(), f);
  // Buffered text may reach the disk only here, so a failed write can show up in fclose.
  return fclose(f) == 0;
}

std::string read_wide(const std::string& path) {
  FILE* f = _wfopen(wide(path).c_str(), L"rb");
  // Not an empty string, so that a missing file differs from an empty one in the comparisons.
  if (!f) return "<missing>";
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

bool wait_for(const std::string& path, double seconds) {
  for (int i = 0; i < seconds * 20; i++) {
    if (GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    pause_seconds(0.05);
  }
  return false;
}

unsigned long long write_time(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data)) return 0;
  // Widened before the shift: moving a 32-bit DWORD by 32 would be undefined.
  return (unsigned long long)data.ftLastWriteTime.dwHighDateTime << 32 |
         data.ftLastWriteTime.dwLowDateTime;
}

// The member's content as the archive gives it back, unpacked beside the slot.
std::string unpacked(SCENARIO& s, const std::string& archive, const std::string& member) {
  // Outside the slot, so the text read back comes from the archive and not from the original
  // output.
  std::string scratch = s.dir + "_unpacked";
  if (!make_empty_dir(scratch)) return "<no scratch directory>";
  std::vector<std::string> into = {scratch};
  std::string text = "<unpack failed>";
  if (tarvo_zip(ARCHIVE_UNPACK, s.path(archive.c_str()).c_str(), &into) == 0) {
    text = read_wide(scratch + "\\" + member);
  }
  clean_out_dir(scratch.c_str());
  remove_dir(scratch.c_str());
  return text;
}

TEST(Names, OutsideTheCodePageEveryFileOfTheJobWorksUnderItsOwnName) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  const std::string program = std::string("task_") + OMEGA + "mega.exe";
  const std::string fraction = std::string("fd_") + OMEGA + "mega.txt";
  const std::string checkpoint = std::string("ck_") + OMEGA + "mega.txt";
  const std::string output = std::string("out_") + OMEGA + "mega.txt";
  ASSERT_TRUE(CopyFileW(wide(task_app()).c_str(), wide(s.path(program.c_str())).c_str(), FALSE));
  s.write_file("job.xml",
               job_of({"<application>" + program + "</application>"
                       "<command_line>--pid started.txt --sleep 10</command_line>"
                       "<fraction_done_filename>" + fraction + "</fraction_done_filename>"
                       "<checkpoint_filename>" + checkpoint + "</checkpoint_filename>"},
                      "<zip_output><zipfilename>result.zip</zipfilename>"
                      "<filename>^out_</filename></zip_output>\n"));
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(wait_for(s.path("started.txt"), 20)) << s.log();
  ASSERT_TRUE(write_wide(s.path(output.c_str()), "omega result\n"));

  ASSERT_TRUE(write_wide(s.path(fraction.c_str()), "0.25\n"));
  bool quarter = false;
  for (int i = 0; i < 6 && !quarter; i++) {
    for (const STATUS_REPORT& r : s.collect_status(1)) {
      quarter = quarter || (r.valid && r.fraction > 0.24 && r.fraction < 0.26);
    }
  }
  EXPECT_TRUE(quarter) << "the fraction-done file was not read";

  // A checkpoint is a change of the file's time after the wrapper first saw it.
  unsigned long long before = write_time(s.path("wrapper_checkpoint.txt"));
  ASSERT_NE(before, 0u);
  ASSERT_TRUE(write_wide(s.path(checkpoint.c_str()), "1\n"));
  pause_seconds(2.2);
  // The pause gives the wrapper time to see the first version, and this one a later time; a single
  // write would only be the version it starts from.
  ASSERT_TRUE(write_wide(s.path(checkpoint.c_str()), "2\n"));
  bool rewritten = false;
  for (int i = 0; i < 60 && !rewritten; i++) {
    pause_seconds(0.05);
    rewritten = write_time(s.path("wrapper_checkpoint.txt")) != before;
  }
  EXPECT_TRUE(rewritten) << "the task's checkpoint was not followed";

  ASSERT_EQ(s.wait_exit(30), 0) << s.log();
  std::string archive = read_wide(s.path("result.zip"));
  EXPECT_NE(archive.find(output), std::string::npos) << "not packed under its own name";
  // A code page conversion can put a plain O for the Greek letter, which would turn the name into
  // out_Omega.
  EXPECT_EQ(archive.find("out_Omega"), std::string::npos);
  EXPECT_EQ(unpacked(s, "result.zip", output), "omega result\n");
}

TEST(Names, OutputHeldWithoutSharingPastFiveSecondsIsStillPacked) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  s.write_file("job.xml", job_of({task_of("--pid started.txt --sleep 2")},
                                 "<zip_output><zipfilename>result.zip</zipfilename>"
                                 "<filename>^out_</filename></zip_output>\n"));
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(wait_for(s.path("started.txt"), 20)) << s.log();
  // A scanner's hold: no sharing at all, so the wrapper can neither read nor move it.
  HANDLE held = CreateFileW(wide(s.path("out_held.txt")).c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(held, "held result\n", 12, &n, nullptr));
  // The task ends about 2 s in; the wrapper must still be waiting when 8 s have passed.
  long early = s.wait_exit(8);
  // Released only after 8 s, about 6 s past the task's end; the wrapper must then finish in this
  // same run, without a temporary exit.
  CloseHandle(held);
  EXPECT_EQ(early, SCENARIO::NO_EXIT) << "ended while the output was held: " << s.log();
  ASSERT_EQ(s.wait_exit(40), 0) << s.log();
  EXPECT_EQ(unpacked(s, "result.zip", "out_held.txt"), "held result\n");
  EXPECT_FALSE(s.exists("tarvo_temporary_exit"));
  EXPECT_TRUE(s.exists("tarvo_finish_called"));
}

}  // namespace
