// What a task's process is given: command line, environment, streams, directory, and how its
// program is found (project directory, soft links, batch files).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/scenario.h"
#include "tests/test_support.h"

namespace {

// The tests here fill a fresh slot with a job.xml and the files it needs, start the real wrapper
// there, and judge it by its exit code, its log or a report that the task program wrote itself.
// prepare must come before write_file and start, and a report is read after the wrapper has ended.
// lines_with picks the report lines with a given prefix and returns them without it. An "arg "
// line begins with the argument's index; after a report option, its file and --exit 0, indexes 0
// to 4 are used up and the arguments under test begin at 5.
std::string dir_of(const std::string& path) { return path.substr(0, path.find_last_of("\\/")); }

// A nonzero exit code is recorded with the wrapper's log and also returned as false, so a caller's
// ASSERT_TRUE stops the test before it reads reports that may not be there.
bool run_to_end(SCENARIO& s, const std::string& args = "") {
  if (!s.start(args)) return false;
  long code = s.wait_exit(30);
  EXPECT_EQ(code, 0) << s.log();
  return code == 0;
}

TEST(Launch, SetenvGivesExactlyThoseEntries) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  s.write_file("job.xml", job_of({task_of("--info env.txt",
                                          "<setenv>A=1</setenv><setenv>B=$NTHREADS</setenv>")}));
  ASSERT_TRUE(run_to_end(s, "--nthreads 3"));
  std::vector<std::string> env = lines_with(s.read_file("env.txt"), "env ");
  std::vector<std::string> ours;
  for (const std::string& e : env) {
    // Wine adds its own entries to every process.
    if (e.compare(0, 4, "WINE") && e.compare(0, 12, "SystemDrive=") &&
        e.compare(0, 11, "SystemRoot=")) {
      // compare gives 0 on a match, so an entry gets here only if it starts with none of the three
      // names.
      ours.push_back(e);
    }
  }
  char windir[MAX_PATH];
  UINT n = GetSystemWindowsDirectoryA(windir, sizeof windir);
  // The call returns the length without the terminator, 0 on failure, or the size needed when the
  // buffer is too small; only a value between the bounds means a path.
  ASSERT_TRUE(n > 0 && n < sizeof windir);
  // SystemRoot too, which Wine would add by itself anyway.
  EXPECT_EQ(ours, (std::vector<std::string>{"A=1", "B=3", std::string("windir=") + windir}));
}

// Wine puts its own SystemRoot in every process, so only windir shows what the wrapper passed.
TEST(Launch, SetenvKeepsTheJobsOwnWindir) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  s.write_file("job.xml", job_of({task_of("--info env.txt", "<setenv>A=1</setenv>"
                                                           "<setenv>WinDir=D:\\w</setenv>")}));
  ASSERT_TRUE(run_to_end(s));
  std::vector<std::string> env = lines_with(s.read_file("env.txt"), "env ");
  std::vector<std::string> windir;
  for (const std::string& e : env) {
    std::string name = e.substr(0, e.find('='));
    // Windows environment names ignore case, so a second windir in another spelling must be found
    // too. tolower needs the unsigned char, since a negative char is outside its range.
    for (char& c : name) c = (char)tolower((unsigned char)c);
    if (name == "windir") windir.push_back(e);
  }
  EXPECT_EQ(windir, (std::vector<std::string>{"WinDir=D:\\w"}));
}

TEST(Launch, AppendedArgumentsNthreadsAndProjectDir) {
  SCENARIO s;
  SLOT_SETTINGS settings;
  settings.project_dir = dir_of(task_app());
  ASSERT_TRUE(s.prepare(settings));
  // exec_dir's $PROJECT_DIR/work must lead here, to the slot's own work directory, while
  // $PROJECT_DIR in the application leads to the real project directory. The report goes to
  // ../args.txt because the task runs one level down.
  CreateDirectoryA(s.path("work").c_str(), nullptr);
  std::string name = task_app().substr(task_app().find_last_of("\\/"));
  s.write_file("job.xml",
               job_of({"<application>junk$PROJECT_DIR" + name + "</application>"
                       "<exec_dir>$PROJECT_DIR/work</exec_dir>"
                       "<command_line>--info ../args.txt --exit 0 n=$NTHREADS "
                       "p=$PROJECT_DIR</command_line><append_cmdline_args/>"}));
  ASSERT_TRUE(run_to_end(s, "--nthreads 4 x \"two words\""));
  std::string info = s.read_file("args.txt");
  std::vector<std::string> args = lines_with(info, "arg ");
  // The program, the four report arguments, n= and p=, then the four from the client: 1 + 4 + 2 +
  // 4. The wrapper acts on --nthreads 4 and still passes both words on.
  ASSERT_EQ(args.size(), 11u);
  EXPECT_EQ(args[5], "5 n=4");
  EXPECT_EQ(args[6], "6 p=.") << "job.xml is read before the project directory is known";
  EXPECT_EQ(args[7], "7 --nthreads");
  EXPECT_EQ(args[8], "8 4");
  EXPECT_EQ(args[9], "9 x");
  EXPECT_EQ(args[10], "10 two words");
  std::vector<std::string> cwd = lines_with(info, "cwd ");
  ASSERT_EQ(cwd.size(), 1u);
  EXPECT_NE(cwd[0].find("\\work"), std::string::npos) << cwd[0];
  EXPECT_NE(s.log().find("wrapper: running " + settings.project_dir + name), std::string::npos)
      << s.log();
}

TEST(Launch, NthreadsAsLastArgumentIsIgnored) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  s.write_file("job.xml", job_of({task_of("--info args.txt --exit 0 n=$NTHREADS")}));
  ASSERT_TRUE(run_to_end(s, "--nthreads"));
  std::vector<std::string> args = lines_with(s.read_file("args.txt"), "arg ");
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(args[5], "5 n=1");
}

TEST(Launch, MoreThan99ArgumentsKeepsTheFirst99) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  s.write_file("job.xml",
               job_of({task_of("--info args.txt --exit 0", "<append_cmdline_args/>")}));
  std::string many;
  for (int i = 1; i <= 150; i++) many += " a" + std::to_string(i);
  ASSERT_TRUE(run_to_end(s, many));
  std::vector<std::string> args = lines_with(s.read_file("args.txt"), "arg ");
  // The limit counts the client's arguments and not the task's own: 5 + 99 makes 104 lines, the
  // last with index 103.
  ASSERT_EQ(args.size(), 5u + 99u) << "the client's first 99 appended";
  EXPECT_EQ(args.back(), "103 a99");
  EXPECT_NE(s.log().find("wrapper: more than 99 arguments; the first 99 are kept, the rest of "
                         "the command line is ignored\n"),
            std::string::npos)
      << s.log();
}

TEST(Launch, SoftLinksForProgramAndStreams) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  // A slot file that holds only a soft_link tag stands for the file it names, here by full path
  // for the program and by a name within the slot for the streams.
  s.write_file("worker.exe", "<soft_link>" + task_app() + "</soft_link>\n");
  s.write_file("in_logical", "<soft_link>input_physical.txt</soft_link>\n");
  s.write_file("out_logical", "<soft_link>output_physical.txt</soft_link>\n");
  s.write_file("input_physical.txt", "the input\n");
  s.write_file("output_physical.txt", "kept\n");
  s.write_file("job.xml",
               job_of({"<application>worker.exe</application>"
                       "<command_line>--info info.txt --stdout printed --stderr to_log"
                       "</command_line><stdin_filename>in_logical</stdin_filename>"
                       "<stdout_filename>out_logical</stdout_filename>"}));
  ASSERT_TRUE(run_to_end(s));
  EXPECT_NE(s.read_file("info.txt").find("stdin\nthe input\n"), std::string::npos);
  EXPECT_EQ(s.read_file("output_physical.txt"), "kept\nprinted\n") << "appended";
  EXPECT_NE(s.log().find("wrapper: running " + task_app()), std::string::npos) << s.log();
  // Searched as a whole line, because the logged command line contains to_log as well.
  EXPECT_NE(s.log().find("\nto_log\n"), std::string::npos) << "standard error goes to the log";
}

TEST(Launch, BatchFileRunsThroughTheSystemInterpreter) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  // A "cmd.exe" in the slot must not be the one that runs the batch file.
  ASSERT_TRUE(CopyFileA(task_app().c_str(), s.path("cmd.exe").c_str(), FALSE));
  s.write_file("run.bat", "@\"" + task_app() + "\" --info bat.txt --exit 0 %*\r\n");
  s.write_file("job.xml",
               job_of({"<application>run.bat</application><command_line>p q</command_line>"}));
  ASSERT_TRUE(run_to_end(s));
  std::vector<std::string> args = lines_with(s.read_file("bat.txt"), "arg ");
  ASSERT_EQ(args.size(), 7u) << s.log();
  EXPECT_EQ(args[5], "5 p");
  EXPECT_EQ(args[6], "6 q");
}

// Each argument as the client spelt it on the wrapper's command line, and what the task gets.
TEST(Launch, AppendedArgumentsReachTheTaskAsTheClientGaveThem) {
  struct {
    const char* given;
    std::vector<std::string> received;
  } cases[] = {
      {"\"--label=a b\"", {"--label=a b"}},
      {"it's", {"it's"}},
      {"'q r'", {"'q", "r'"}},
      {"\"say \\\"hi\\\"\"", {"say \"hi\""}},
      {"a\\\\b", {"a\\\\b"}},
      {"\"end\\\\\\\\\"", {"end\\\\"}},
      {"\"\"", {""}},
      {"\"x\"\"y", {"x\"y"}},  // "" in quotes: a quote, and the quotes are closed
      {"\"tab\there\"", {"tab\there"}},
  };
  std::string given;
  std::vector<std::string> received;
  for (const auto& c : cases) {
    // All cases share one command line, so a quote left open or closed too soon also spoils the
    // arguments after it.
    given += " " + std::string(c.given);
    received.insert(received.end(), c.received.begin(), c.received.end());
  }
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  s.write_file("job.xml",
               job_of({task_of("--info args.txt --exit 0", "<append_cmdline_args/>")}));
  ASSERT_TRUE(run_to_end(s, given));
  std::vector<std::string> args = lines_with(s.read_file("args.txt"), "arg ");
  ASSERT_GE(args.size(), 5u) << s.log();
  std::vector<std::string> appended;
  for (size_t i = 5; i < args.size(); i++) {
    // The index is checked and then cut off: "5 --label=a b" leaves --label=a b, and the empty
    // argument's line "12 " leaves an empty string.
    std::string number = std::to_string(i) + " ";
    ASSERT_EQ(args[i].compare(0, number.size(), number), 0) << args[i];
    appended.push_back(args[i].substr(number.size()));
  }
  EXPECT_EQ(appended, received) << given;
}

// A batch file gets the wrapper's arguments through the command interpreter, which must not
// act on them; the extension counts in any case.
TEST(Launch, BatchTaskIsNeverGivenWhatTheInterpreterActsOn) {
  struct {
    const char* program;
    const char* given;
    bool refused;
  } cases[] = {
      {"RUN.BAT", "\"a&echo x>INJECTED\"", true},
      {"run.cmd", "ok \"b|echo x>INJECTED\"", true},
      {"run.bat", "\"(echo x)>INJECTED\"", true},
      {"Run.Bat", "%PATH%", true},
      {"run.bat", "\"say \\\"hi\\\" ^\"", true},
      {"RUN.BAT", "\"two words\" a=b plain", false},
  };
  for (const auto& c : cases) {
    SCENARIO s;
    ASSERT_TRUE(s.prepare());
    // %* puts the arguments into the line as bare text, where the interpreter would parse them
    // once more; INJECTED would then be the file its redirection made.
    s.write_file(c.program, "@\"" + task_app() + "\" --info bat.txt --exit 0 %*\r\n");
    s.write_file("job.xml", job_of({std::string("<application>") + c.program +
                                    "</application><command_line>p</command_line>"
                                    "<append_cmdline_args/>"}));
    ASSERT_TRUE(s.start(c.given));
    long code = s.wait_exit(30);
    EXPECT_FALSE(s.exists("INJECTED")) << c.given;
    if (c.refused) {
      EXPECT_EQ(code, -148) << c.given << "\n" << s.log();
      EXPECT_FALSE(s.exists("bat.txt")) << c.given;
      EXPECT_NE(s.log().find("holds a character the command interpreter acts on"),
                std::string::npos) << s.log();
      EXPECT_NE(s.log().find(std::string("can't run app ") + c.program + ": argument "),
                std::string::npos) << s.log();
    } else {
      EXPECT_EQ(code, 0) << s.log();
      std::vector<std::string> args = lines_with(s.read_file("bat.txt"), "arg ");
      // For %1 and its like the interpreter splits at = as well as at spaces, but %* keeps the
      // text as written, so a=b arrives whole.
      EXPECT_EQ(args, (std::vector<std::string>{"0 " + task_app(), "1 --info", "2 bat.txt",
                                                "3 --exit", "4 0", "5 p", "6 two words",
                                                "7 a=b", "8 plain"}))
          << s.log();
    }
  }
}

// The client's own standard input is a pipe that never ends: a task without a file of its own
// must not wait on it.
TEST(Launch, TaskWithoutStdinFileSeesTheEndAtOnce) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE read_end, write_end;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 0));
  // CreatePipe made both ends inheritable; with this one taken back, the write end stays with the
  // test alone.
  SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  s.std_in = read_end;
  s.write_file("job.xml", job_of({task_of("--read-stdin in.txt --exit 0")}));
  bool started = s.start();
  CloseHandle(read_end);
  ASSERT_TRUE(started);
  long code = s.wait_exit(60);
  EXPECT_EQ(code, 0) << s.log();
  EXPECT_EQ(s.read_file("in.txt"), "stdin 0 bytes\n") << s.log();
  // Must stay open until the wrapper has ended: closing it earlier would end the pipe, and a task
  // that was waiting on it would finish as well.
  CloseHandle(write_end);
}

// A file the test (as the client) left inheritable and the wrapper's own stderr.txt are open in
// the wrapper; the task must hold neither, only its own streams.
TEST(Launch, TaskInheritsOnlyItsOwnStreams) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  std::string secret = s.dir + ".secret";
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE held = CreateFileA(secret.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  char value[32];
  // An inherited handle has the same value in the child, so this number would reach the secret
  // file if the handle were passed down to the task. Windows handles fit in 32 bits, so the cast
  // loses nothing.
  snprintf(value, sizeof value, "0x%lx", (unsigned long)(uintptr_t)held);
  s.write_file("job.xml",
               job_of({task_of(std::string("--handle ") + value + " h.txt --file-handles h.txt",
                               "<stdout_filename>task_out.txt</stdout_filename>"
                               "<stderr_filename>task_err.txt</stderr_filename>")}));
  // The result is kept and asserted after the cleanup, so a failed run leaves no file beside the
  // slot.
  bool ended = run_to_end(s);
  CloseHandle(held);
  DeleteFileA(secret.c_str());
  ASSERT_TRUE(ended);
  std::string seen = s.read_file("h.txt");
  std::vector<std::string> probe = lines_with(seen, std::string("handle ") + value + " ");
  ASSERT_EQ(probe.size(), 1u) << seen;
  // The number may belong to some other handle of the task's, so what counts is the name behind it
  // and not whether it is in use.
  EXPECT_EQ(probe[0].find(".secret"), std::string::npos) << seen;
  std::vector<std::string> files = lines_with(seen, "file ");
  // True if a listed file ends in tail; the backslash in a tail such as \stderr.txt makes it match
  // a whole file name. The size test comes first because a shorter f would make the unsigned
  // difference wrap, and compare would throw.
  auto holds = [&](const std::string& tail) {
    return std::any_of(files.begin(), files.end(), [&](const std::string& f) {
      return f.size() >= tail.size() && f.compare(f.size() - tail.size(), tail.size(), tail) == 0;
    });
  };
  EXPECT_TRUE(holds("\\task_out.txt")) << seen;  // the listing sees the task's own streams
  EXPECT_TRUE(holds("\\task_err.txt")) << seen;
  EXPECT_FALSE(holds("\\stderr.txt")) << seen;
  EXPECT_FALSE(holds(".secret")) << seen;
  EXPECT_FALSE(holds(".console")) << seen;  // the wrapper's own standard output
}

TEST(Launch, MissingProgramLineHasTheUsualPrefix) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  s.write_file("job.xml", job_of({"<application>sciense.exe</application>"}));
  ASSERT_TRUE(s.start());
  EXPECT_EQ(s.wait_exit(30), 1);
  std::string log = s.log();
  size_t at = log.find("application sciense.exe missing\n");
  ASSERT_NE(at, std::string::npos) << log;
  size_t start = log.rfind('\n', at);
  start = start == std::string::npos ? 0 : start + 1;
  std::string head = log.substr(start, at - start);
  // "HH:MM:SS (PID): "
  ASSERT_GE(head.size(), 14u) << head;
  // The shortest prefix, with a one-digit PID, is 8 + 2 + 1 + 3 = 14 characters, as in "12:34:56
  // (7): ". With that length checked, the positions used here are in range.
  EXPECT_TRUE(isdigit((unsigned char)head[0]) && head[2] == ':' && head[5] == ':' &&
              head.compare(8, 2, " (") == 0 && head.compare(head.size() - 3, 3, "): ") == 0)
      << "[" << head << "]";
}

TEST(Launch, StaleFractionFileIsDeletedBeforeTheTaskStarts) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  s.write_file("fd.txt", "0.9\n");
  s.write_file("job.xml", job_of({task_of("--sleep 2.5", "<fraction_done_filename>fd.txt"
                                                          "</fraction_done_filename>"),
                                  task_of("--sleep 1")}));
  ASSERT_TRUE(s.start());
  // The 2.2 s end before the first task's 2.5 s do; once that task completes, its share of the
  // work makes the fraction rise.
  std::vector<STATUS_REPORT> reports = s.collect_status(2.2);
  ASSERT_GE(reports.size(), 1u);
  for (const STATUS_REPORT& r : reports) {
    ASSERT_TRUE(r.valid);
    EXPECT_EQ(r.fraction, 0);
  }
  EXPECT_FALSE(s.exists("fd.txt"));
  EXPECT_EQ(s.wait_exit(30), 0);
}

}  // namespace
