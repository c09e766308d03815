/*
 * Predicts, without running anything, what the wrapper would do with a job, and writes a report
 * that ends in a verdict. The job file is first checked as text and then read by the wrapper's own
 * parser, whose messages are captured for the report. Input archives are examined before the
 * tasks, because their members may supply programs and folders the tasks need. The steps share one
 * FINDINGS object: its refusals outrank its failures in the verdict, while warnings are merely
 * counted. The status is 0 when the job would run and 1 otherwise.
 */
#include "client_sim/job_check.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client_sim/job_lint.h"
#include "client_sim/slot_hazards.h"
#include "client_sim/text_append.h"
#include "client_sim/zip_listing.h"
#include "platform/fs.h"
#include "regex/regexp.h"
#include "runtime/logical_names.h"
#include "util/error_codes.h"
#include "util/xml_reader.h"
#include "wrapper/job_desc.h"
#include "wrapper/launch_text.h"
#include "wrapper/progress.h"

#ifdef _WIN32
#include <io.h>
// The Windows runtime has these functions under underscored names; the macros let STDERR_CAPTURE
// be written once for both systems.
#define dup _dup
#define dup2 _dup2
#else
#include <unistd.h>
#endif

namespace {

// An input archive is read whole to list its members; a bigger one is named without them.
const unsigned MAX_CHECKED_ARCHIVE_BYTES = 64u << 20;

// False for a directory as well as for a path that cannot be examined, so a folder named like a
// program does not pass as one.
bool path_is_file(const std::string& path) {
  OS_STAT st;
  return os_stat(path.c_str(), st) && st.kind == OS_REGULAR;
}

bool path_is_dir(const std::string& path) {
  OS_STAT st;
  return os_stat(path.c_str(), st) && st.kind == OS_DIRECTORY;
}

// Why the job would not succeed (each a verdict's reason), and warnings counted. A job the
// wrapper runs to no result counts as refused: the checker passes only what would succeed.
struct FINDINGS {
  std::vector<std::string> refusals;  // the wrapper would end with an error before the work is done
  std::vector<std::string> failures;  // it would run, and the job not do what it says
  int warnings = 0;
};

// Prints the error where the report has got to and keeps its text for the verdict. The verdict
// names the first reason stored, so the order of the checks decides which one the user sees there.
void refuse(std::string& out, FINDINGS& f, const char* indent, const std::string& why) {
  append_format(out, "%serror: %s\n", indent, why.c_str());
  f.refusals.push_back(why);
}

// Prints the same kind of line as refuse, but the reason goes to the list that the verdict looks
// at second.
void fail_job(std::string& out, FINDINGS& f, const char* indent, const std::string& why) {
  append_format(out, "%serror: %s\n", indent, why.c_str());
  f.failures.push_back(why);
}

// The text is printed and not kept: warnings show up in the verdict as a number and leave the
// status at 0.
void warn(std::string& out, FINDINGS& f, const char* indent, const std::string& why) {
  append_format(out, "%swarning: %s\n", indent, why.c_str());
  f.warnings++;
}

// The folder part of a slot path ("" for a plain name).
std::string folder_of(const std::string& path) {
  // Accepts both separators, so "out\a.txt" and "out/a.txt" both give "out".
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// A folder that is in the job directory, or that an input archive's members make.
bool folder_will_exist(const std::string& dir, const std::vector<std::string>& unpacked) {
  // An empty name stands for the slot directory itself, which needs no check.
  if (dir.empty() || path_is_dir(dir)) return true;
  std::string d = dir;
  for (char& c : d) c = c == '\\' ? '/' : c;
  while (d.compare(0, 2, "./") == 0) d.erase(0, 2);
  // The trailing slash makes the comparison below match whole folder names: "out/" fits the member
  // "out/a.txt" but not "output/a.txt". With the steps above, ".\out\sub" becomes "out/sub/".
  if (!d.empty() && d.back() != '/') d += '/';
  for (const std::string& m : unpacked) {
    if (m.compare(0, d.size(), d) == 0) return true;
  }
  return false;
}

// Standard error sent to a temporary file while the parser runs, so its messages can be shown.
struct STDERR_CAPTURE {
  FILE* file = nullptr;
  int saved = -1;

  void start() {
    // Text still buffered belongs to the real standard error and must go out before the switch, or
    // it would end up among the parser's messages.
    fflush(stderr);
    file = tmpfile();
    // Without a temporary file nothing is redirected: the parser's messages go to standard error
    // as usual and stop() returns an empty text.
    if (!file) return;
    saved = dup(fileno(stderr));
    if (saved < 0 || dup2(fileno(file), fileno(stderr)) < 0) {
      fclose(file);
      file = nullptr;
    }
  }
  // The captured text; standard error is its own again.
  std::string stop() {
    std::string text;
    if (!file) return text;
    // Pushes the last messages into the temporary file. After the next line they would go to the
    // real standard error instead.
    fflush(stderr);
    dup2(saved, fileno(stderr));
    // The writes left the shared file position at the end, so reading has to go back to the start.
    rewind(file);
    char buf[1024];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), file)) > 0) text.append(buf, n);
    fclose(file);
    file = nullptr;
    return text;
  }
};

// The pattern that did not compile: the one after those the parser has kept.
std::string failing_pattern(const JOB_DESC& job, const JOB_LINT& lint) {
  // Patterns are kept in the order of the file, so the number kept is the index of the one that
  // failed: with 2 kept it is patterns[2], the third. If the text check found fewer patterns, no
  // name is given.
  size_t k = job.zip_patterns.size();
  if (k >= lint.patterns.size()) return "";
  const LINT_PATTERN& p = lint.patterns[k];
  return ": \"" + p.text + "\" on line " + std::to_string(p.line);
}

// The reader's lines carry the wrapper's "HH:MM:SS (PID): " prefix: here, the checker's own
// clock and process, which say nothing.
std::string without_log_prefix(const std::string& line) {
  int h, m, sec, pid, used = 0;
  // %n stores how many characters were read and does not count in the result, hence 4 for the four
  // numbers. It stays 0 when the text breaks off before it. For "12:34:56 (789): can't" used
  // becomes 16, and "can't" remains.
  if (sscanf(line.c_str(), "%2d:%2d:%2d (%d): %n", &h, &m, &sec, &pid, &used) == 4 && used > 0) {
    return line.substr(used);
  }
  return line;
}

void add_messages(std::string& out, const std::string& messages) {
  out += "Messages of the job reader:\n";
  if (messages.empty()) out += "  none\n";
  for (size_t at = 0; at < messages.size();) {
    size_t eol = messages.find('\n', at);
    // A last line without a line end is taken up to the end of the text, so it is not lost.
    std::string line = messages.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
    while (!line.empty() && line.back() == '\r') line.pop_back();
    append_format(out, "  | %s\n", without_log_prefix(line).c_str());
    at = eol == std::string::npos ? messages.size() : eol + 1;
  }
}

// One task; false when its program is missing (the wrapper would stop there with status 1).
bool add_task(std::string& out, const CHECK_SETUP& s, const TASK_DESC& t, int number, double weight_sum,
              const std::vector<std::string>& unpacked, FINDINGS& findings) {
  std::string path, message;
  int rc = program_path(t.application, s.project_dir, path, &message);
  append_format(out, "  %d. %s\n", number, t.application.c_str());
  bool found = rc == 0 && path_is_file(path), from_archive = false;
  // A program may also come out of an input archive. The member's name must equal the path
  // exactly, and unpacked must already be filled, which is why describe_job calls add_inputs
  // first.
  for (const std::string& name : unpacked) from_archive = from_archive || (!found && rc == 0 && name == path);
  bool ok = found || from_archive;
  if (rc) append_format(out, "     program: refused: %s\n", message.c_str());
  else append_format(out, "     program: %s (%s)\n", path.c_str(), found ? "found" : from_archive ? "from an input archive" : "MISSING");
  if (rc == 0 && !ok) append_format(out, "     the wrapper would write \"application %s missing\" and end with status 1\n", path.c_str());
  std::string win_path = path;
  // Only the copy for the command line gets backslashes; path keeps its form for the checks and
  // messages.
  to_backslashes(win_path);
  std::string full = full_command(win_path, t.command_line);
  if (is_batch_file(path)) append_format(out, "     runs: cmd.exe /c \"%s\"\n", full.c_str());
  else append_format(out, "     runs: %s\n", full.c_str());
  if (t.append_cmdline_args) out += "     plus the wrapper's own command-line arguments\n";
  append_format(out, "     directory: %s\n", t.exec_dir.empty() ? "the slot directory" : t.exec_dir.c_str());
  // Counts as a refusal because the program cannot even be started, unlike a missing folder for an
  // output stream below.
  if (!folder_will_exist(t.exec_dir, unpacked)) {
    refuse(out, findings, "     ", "the directory " + t.exec_dir + " of " + t.application +
           " is neither in the job directory nor in an input archive: the wrapper does not make it, and "
           "starting the program fails (status -148)");
  }
  if (t.setenv_list.empty()) out += "     environment: the wrapper's own\n";
  else out += "     environment: exactly\n";
  for (const std::string& e : t.setenv_list) append_format(out, "       %s\n", e.c_str());
  for (const std::string& p : environment_problems(t.setenv_list)) warn(out, findings, "     ", p);
  append_format(out, "     standard input: %s\n", t.stdin_filename.empty() ? "none" : t.stdin_filename.c_str());
  append_format(out, "     standard output: %s\n", t.stdout_filename.empty() ? "none" : t.stdout_filename.c_str());
  // A stream without a file, or with a plain name, has the folder "" and passes at once.
  for (const std::string* stream : {&t.stdout_filename, &t.stderr_filename}) {
    std::string dir = folder_of(*stream);
    if (folder_will_exist(dir, unpacked)) continue;
    // A failure and not a refusal: the task still starts and runs, but its output is lost.
    fail_job(out, findings, "     ", "the folder " + dir + " of " + *stream +
             " does not exist: the wrapper cannot open the file (\"Error: startup_info.hStd... is NULL\"), and the "
             "task runs without it: what it writes there is lost");
  }
  append_format(out, "     standard error: %s\n", t.stderr_filename.empty() ? "stderr.txt (appended)" : t.stderr_filename.c_str());
  // Weight, time limit, checkpoint and fraction file are shown for tasks alone. Daemons do not
  // enter weight_sum either, so a share would mean nothing for them.
  if (!t.daemon) {
    append_format(out, "     weight: %g (%.1f%% of the job)\n", t.weight, 100 * weight_share(t.weight, weight_sum));
    if (t.time_limit > 0) append_format(out, "     time limit: %g s of unsuspended running\n", t.time_limit);
    else out += "     time limit: none\n";
    append_format(out, "     checkpoint file: %s\n", t.checkpoint_filename.empty() ? "none" : t.checkpoint_filename.c_str());
    append_format(out, "     fraction-done file: %s\n", t.fraction_done_filename.empty() ? "none (0 until it ends)" : t.fraction_done_filename.c_str());
  }
  if (t.multi_process) out += "     suspend and resume act on every process of the job\n";
  // A missing program is reported to the caller instead of being stored here, so that several of
  // them make one refusal in total.
  return ok;
}

// Lists the input archives; unpacked gets the names their members would have. A refusal for
// each archive the wrapper could not unpack (it would end with status 1).
void add_inputs(std::string& out, const JOB_DESC& job, std::vector<std::string>& unpacked, FINDINGS& found) {
  out += "Input archives (unpacked into the slot before anything runs):\n";
  if (job.unzip_filenames.empty()) out += "  none\n";
  // Names in the slot that archive members may not take; member_refusal tests every member against
  // them.
  std::vector<std::string> protect = protected_slot_names(job);
  for (const std::string& name : job.unzip_filenames) {
    std::string path;
    resolve_logical_name_str(name.c_str(), path);
    FILE* f = os_fopen(path.c_str(), "rb");
    // A path that differs from the name means that a soft link was followed. A link to nothing is
    // an error for the wrapper, whereas an archive that is simply absent is passed over, hence a
    // refusal here and a warning below.
    if (!f && path != name) {
      append_format(out, "  %s: a soft link to %s\n", name.c_str(), path.c_str());
      refuse(out, found, "  ", name + " is a soft link to " + path + ", which does not exist: unpacking fails "
             "(\"tarvo_unzip() error: 2\", status 1)");
      continue;
    }
    if (!f) {
      append_format(out, "  %s: not present (passed over silently)\n", name.c_str());
      warn(out, found, "  ", name + " is not in the job directory; the wrapper goes on without it");
      continue;
    }
    std::string bytes;
    char buf[4096];
    size_t n;
    while (bytes.size() < MAX_CHECKED_ARCHIVE_BYTES && (n = fread(buf, 1, sizeof(buf), f)) > 0) {
      bytes.append(buf, n);
    }
    // Reading stops once the limit is reached. One more character tells an archive of exactly 64
    // MiB, which is still listed, from a bigger one.
    bool too_large = bytes.size() >= MAX_CHECKED_ARCHIVE_BYTES && fgetc(f) != EOF;
    fclose(f);
    if (too_large) {
      append_format(out, "  %s: %s (over %u MiB: its members are not listed here)\n", name.c_str(),
                    path.c_str(), MAX_CHECKED_ARCHIVE_BYTES >> 20);
      continue;
    }
    std::vector<ZIP_MEMBER> members;
    int rc = list_zip_members(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), members);
    append_format(out, "  %s: %s%s\n", name.c_str(), path.c_str(), rc ? " (not a readable zip archive: unpacking would fail)" : "");
    // Stored directly instead of through refuse, because the line above has already told the user.
    if (rc) found.refusals.push_back("an input archive can't be unpacked (status 1)");
    int refused = 0;
    for (const ZIP_MEMBER& m : members) {
      append_format(out, "    %s (%.0f bytes)\n", m.name.c_str(), m.size);
      std::string why = member_refusal(m.name, protect);
      if (why.empty()) {
        // Members that would be refused never get here, so a task cannot rely on a program or
        // folder that would not be unpacked.
        unpacked.push_back(m.name);
        continue;
      }
      append_format(out, "      refused by the unzip engine: %s\n", why.c_str());
      refused++;
    }
    // One refusal for the archive with the number of its members, so that the verdict's count of
    // errors does not grow with each member.
    if (refused) {
      refuse(out, found, "  ", name + ": " + std::to_string(refused) + " member(s) refused: the wrapper unpacks the "
             "others, then ends with status 1 (\"tarvo_unzip() error: 1\")");
    }
  }
}

bool is_listed(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Shows what would be packed and finds the reasons why packing would fail. These come up after the
// tasks have run, so they are recorded as failures or warnings and not as refusals.
void add_outputs(std::string& out, const CHECK_SETUP& s, const JOB_DESC& job, const JOB_LINT& lint, FINDINGS& found) {
  int& warnings = found.warnings;
  if (job.zip_filename.empty()) {
    out += "Output archive: none\n";
    if (!job.zip_patterns.empty()) {
      out += "  warning: <filename> patterns without a <zipfilename>: nothing is packed\n";
      warnings++;
    }
    return;
  }
  append_format(out, "Output archive: %s, packing new slot files whose names match:\n", job.zip_filename.c_str());
  for (size_t i = 0; i < job.zip_patterns.size(); i++) {
    // The compiled pattern no longer gives its source text, so it is taken from the text check,
    // which lists patterns in the same order. The placeholder covers a pattern that check did not
    // see.
    const char* text = i < lint.patterns.size() ? lint.patterns[i].text.c_str() : "(pattern)";
    append_format(out, "  %s\n", text);
    std::string meant = glob_meaning(text);
    // glob_meaning gives a text when the pattern looks like a file-name glob, and that text is
    // offered as the suggestion.
    if (!meant.empty()) {
      fail_job(out, found, "  ", std::string("\"") + text + "\" is a file-name glob, but patterns are regular "
             "expressions: it selects nothing of what it seems to, and the run would end with status 12 (did you "
             "mean \"" + meant + "\"?)");
    }
  }
  std::string physical;
  resolve_logical_name_str(job.zip_filename.c_str(), physical);
  // The name is resolved first, so an archive that stands behind a soft link is found too.
  if (path_is_file(physical)) {
    fail_job(out, found, "  ", job.zip_filename + " is already in the job directory: the wrapper keeps an output "
           "archive it finds, packs nothing and reports success");
  }
  if (job.zip_patterns.empty()) {
    out += "  warning: no patterns: nothing would be packed, and the zip engine would end the wrapper with status 12\n";
    warnings++;
  }
  // Without a list of files there is nothing to try the patterns on, and the report on the output
  // ends here.
  if (!s.have_files) return;
  append_format(out, "Files in %s the patterns select:\n", s.files_dir.c_str());
  int selected = 0;
  for (const std::string& name : s.files) {
    bool initial = is_listed(s.initial, name), dir = is_listed(s.dirs, name);
    for (regexp* re : job.zip_patterns) {
      // The first pattern that matches settles it: the break below keeps a file that fits two
      // patterns from being listed and counted twice.
      if (regexec(re, name.c_str()) != 1) continue;
      const char* why = initial ? "  (present at the first start: not packed)" : dir ? "  (a directory: never packed)" : "";
      append_format(out, "  %s%s\n", name.c_str(), why);
      // Adds 1 for a file that is neither present from the start nor a directory. The others are
      // listed with the reason but do not count.
      selected += !initial && !dir;
      break;
    }
  }
  append_format(out, "  %d file(s) would be packed\n", selected);
  // The case without patterns has had its own warning above, so it is not reported a second time.
  if (selected == 0 && !job.zip_patterns.empty()) {
    out += "  warning: with no file to pack, the zip engine finds nothing to do (\"zip error: Nothing to do!\") and the "
           "run would end with status 12\n";
    warnings++;
  }
}

// A file that cannot be opened gives the same empty text as an empty one. describe_job has already
// opened the job file when it calls this, and reports that error itself.
std::string read_bytes(const std::string& path) {
  std::string s;
  FILE* f = os_fopen(path.c_str(), "rb");
  if (!f) return s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

// Prints the findings without counting them; describe_job adds their number to the warnings.
void add_lint(std::string& out, const JOB_LINT& lint) {
  out += "Checks of job.xml:\n";
  if (lint.findings.empty()) out += "  none\n";
  for (const LINT_FINDING& f : lint.findings) append_format(out, "  line %d: %s\n", f.line, f.text.c_str());
}

// The verdict on the first error found, with a count of the others; the check's status.
int verdict(std::string& out, const char* head, const std::string& first, size_t others) {
  append_format(out, "Verdict: %s: %s\n", head, first.c_str());
  if (others) append_format(out, "  (and %d more error(s) above)\n", static_cast<int>(others));
  return 1;
}

// Gives the end of a phrase: nothing for 0, ", with 1 warning" for 1, ", with 2 warnings" for 2.
std::string with_warnings(int n) {
  if (n == 0) return "";
  return ", with " + std::to_string(n) + (n == 1 ? " warning" : " warnings");
}

}  // namespace

static int describe_job(const CHECK_SETUP& s, JOB_DESC& job, std::string& out);

// Wraps describe_job so that the clean-up happens in one place, whichever of its returns is taken.
int check_job(const CHECK_SETUP& s, std::string& out) {
  // Shared between calls because it is static, so two checks must not run at the same time.
  static JOB_DESC job;
  int rc = describe_job(s, job, out);
  for (regexp* re : job.zip_patterns) re_free_w(re);  // the wrapper keeps them; a checker need not
  // Has to follow the loop, since it drops the pointers to the compiled patterns. It also makes
  // the next check start from an empty job.
  job = JOB_DESC();
  return rc;
}

static int describe_job(const CHECK_SETUP& s, JOB_DESC& job, std::string& out) {
  // The wrapper follows a soft-link job.xml; so does the checker.
  std::string job_file;
  resolve_logical_name_str(s.job_file.c_str(), job_file);
  // An unchanged name means that job.xml is no soft link.
  if (job_file == s.job_file) {
    append_format(out, "Job file: %s\n", s.job_file.c_str());
  } else {
    append_format(out, "Job file: %s, a soft link to %s\n", s.job_file.c_str(), job_file.c_str());
  }
  FILE* f = os_fopen(job_file.c_str(), "r");
  if (!f) {
    append_format(out, "Verdict: the wrapper would refuse this job: %s can't be opened; it would end with "
             "status %d (%s)\n", job_file == s.job_file ? "job.xml" : job_file.c_str(), ERR_FOPEN, error_text(ERR_FOPEN));
    return 1;
  }
  MACRO_INPUTS macros;  // job.xml is read before the init data is known: no project dir
  macros.nthreads = s.nthreads;
  JOB_LINT lint;
  // Reads the file through a handle of its own, so f still stands at the beginning for the parser.
  lint_job_text(read_bytes(job_file), lint);
  add_lint(out, lint);
  FINDINGS found;
  // Findings of the text check are warnings: they do not stop a job that the parser accepts.
  found.warnings = static_cast<int>(lint.findings.size());
  CHAR_SOURCE source;
  source.attach_file(f);
  STDERR_CAPTURE capture;
  // Covers the parser alone. The capture must end before the results are handled, because every
  // path from there on expects standard error to be its own again.
  capture.start();
  int rc = parse_job(source, macros, job);
  std::string messages = capture.stop();
  fclose(f);
  add_messages(out, messages);
  // Handled apart from the other codes because here the wrapper ends with status 1, while for the
  // others the code itself is the status.
  if (rc == JOB_BAD_PATTERN) {
    append_format(out, "Verdict: the wrapper would refuse this job: an output pattern does not compile%s, "
                  "and it would end with status 1\n", failing_pattern(job, lint).c_str());
    return 1;
  }
  // Nothing below is reported for a job that was not read to its end, as its tasks and patterns
  // may be incomplete.
  if (rc) {
    append_format(out, "Verdict: the wrapper would refuse this job: \"can't parse job file: %d\" (%s), ending "
             "with status %d\n", rc, error_text(rc), rc);
    return 1;
  }
  // Summed before any task is printed, since each one shows its share of the total.
  double weight_sum = 0;
  for (const TASK_DESC& t : job.tasks) weight_sum += t.weight;
  // The archives are examined first, because the tasks need the names in unpacked, but their
  // section comes after the tasks in the report, so it is collected separately. Their refusals are
  // therefore stored ahead of those of the tasks.
  std::string inputs;
  std::vector<std::string> unpacked;
  add_inputs(inputs, job, unpacked, found);
  append_format(out, "Daemons (started first, stopped at the end): %d\n", static_cast<int>(job.daemons.size()));
  int number = 1;
  bool programs = true;
  // add_task stands on the left of && so that it is called for every program. The other way round,
  // the report would stop listing after the first missing one.
  for (const TASK_DESC& t : job.daemons) programs = add_task(out, s, t, number++, weight_sum, unpacked, found) && programs;
  append_format(out, "Tasks, one after another: %d\n", static_cast<int>(job.tasks.size()));
  number = 1;
  for (const TASK_DESC& t : job.tasks) programs = add_task(out, s, t, number++, weight_sum, unpacked, found) && programs;
  // Stored after the refusals from archives and folders, so the verdict names one of those first
  // if there are any.
  if (!programs) found.refusals.push_back("a program is missing (status 1)");
  if (!job.tasks.empty() && weight_sum <= 0) {
    out += "warning: the weights add up to 0; the fraction done stays 0 until the end\n";
    found.warnings++;
  }
  out += inputs;
  add_outputs(out, s, job, lint, found);
  // With 2 refusals and 1 failure, errors is 3: the verdict names the first refusal and mentions 2
  // more. The subtraction below cannot go under 0, because it is made when one of the lists has an
  // entry.
  size_t errors = found.refusals.size() + found.failures.size();
  if (!found.refusals.empty()) return verdict(out, "the wrapper would refuse this job", found.refusals[0], errors - 1);
  if (!found.failures.empty()) return verdict(out, "the job would fail", found.failures[0], errors - 1);
  append_format(out, "Verdict: the wrapper would run this job%s: %d task(s), %d daemon(s)\n", with_warnings(found.warnings).c_str(),
      static_cast<int>(job.tasks.size()), static_cast<int>(job.daemons.size()));
  return 0;
}
