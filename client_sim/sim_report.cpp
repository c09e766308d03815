/*
 * Turns the facts gathered in a SIM_RESULT into words: a phrase for the exit status, and a text
 * report built around it. describe_exit tests the causes in a fixed order and the first that fits
 * wins; statuses it does not settle itself go to other_status, which tries crash codes, then the
 * zip engine's codes, then the error table. The parsing functions work on plain text and hand back
 * values a caller can store in the SIM_RESULT before formatting. Nothing is kept between calls:
 * apart from a constant table, the only state is the SIM_RESULT passed in.
 */
#include "client_sim/sim_report.h"

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/zip_engine.h"
#include "client_sim/text_append.h"
#include "util/error_codes.h"
#include "util/text_format.h"

// Value-initialisation zeroes the flags, counts and numbers as well as emptying the strings. A
// SIM_RESULT that is merely declared has indeterminate plain members, so call this before setting
// fields one by one.
void sim_result_clear(SIM_RESULT& r) { r = SIM_RESULT(); }

namespace {

struct EXCEPTION_NAME {
  unsigned long code;
  const char* name;
};

// Searched from top to bottom by exception_name, so the order does not matter. An entry does more
// than supply words: looks_like_exception takes any listed code for a crash, so adding a small
// number such as 12 would hide the zip engine's status 12.
const EXCEPTION_NAME exception_names[] = {
    {0xC0000005ul, "access violation"},
    {0xC0000006ul, "in-page error: a page of the program or a mapped file could not be read"},
    {0xC0000008ul, "invalid handle"},
    {0xC0000017ul, "out of memory"},
    {0xC000001Dul, "illegal instruction"},
    {0xC0000025ul, "exception that cannot be continued"},
    {0xC000008Cul, "array bounds exceeded"},
    {0xC000008Dul, "floating-point denormal operand"},
    {0xC000008Eul, "floating-point division by zero"},
    {0xC000008Ful, "floating-point inexact result"},
    {0xC0000090ul, "floating-point invalid operation"},
    {0xC0000091ul, "floating-point overflow"},
    {0xC0000092ul, "floating-point stack check"},
    {0xC0000093ul, "floating-point underflow"},
    {0xC0000094ul, "integer division by zero"},
    {0xC0000095ul, "integer overflow"},
    {0xC0000096ul, "privileged instruction"},
    {0xC00000FDul, "stack overflow"},
    {0xC000007Bul, "bad image: not a program for this system, or damaged"},
    {0xC0000135ul, "a DLL it needs was not found"},
    {0xC0000139ul, "an entry point it needs is missing from a DLL"},
    {0xC0000142ul, "a DLL failed to initialise"},
    {0xC000013Aul, "interrupted (Ctrl+C)"},
    {0xC0000374ul, "heap corruption"},
    {0xC0000409ul, "stack buffer overrun, or an abort by the C runtime"},
    {0x80000002ul, "misaligned data"},
    {0x80000003ul, "breakpoint"},
    {0x80000004ul, "single step"},
    {0x40010005ul, "interrupted (Ctrl+C)"},
    {0xE06D7363ul, "C++ exception not caught"},
};

// The arguments are fixed, so a format must use the long first and the string second. It may leave
// out the string, or both, because surplus printf arguments are ignored; callers without a string
// pass "". Results longer than 511 characters are cut.
std::string printf_text(const char* format, long a, const char* b) {
  char buf[512];
  snprintf(buf, sizeof(buf), format, a, b);
  return buf;
}

// Expects the name as program_name leaves it, without directory or ".exe"; "Wrapper" matches too.
// The cast to unsigned char is needed because tolower is undefined for negative char values.
bool is_wrapper(const SIM_RESULT& r) {
  std::string n = r.program;
  for (char& c : n) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return n == "wrapper";
}

std::string who(const SIM_RESULT& r) {
  if (is_wrapper(r)) return "the wrapper";
  return r.program.empty() ? "the program" : r.program;
}

// Codes whose top hex digit is C count as crashes even when the table has no words for them, for
// example 0xC0001234. Others need a table entry, for example 0x80000003 or 0xE06D7363. Small
// negative error codes stay out: -108 is 0xFFFFFF94, with top digit F.
bool looks_like_exception(unsigned long u) {
  return (u & 0xF0000000ul) == 0xC0000000ul || exception_name(u) != nullptr;
}

// The zip engine ends the wrapper with its own code when packing the outputs fails.
// Its codes are those its text table names, success aside.
bool is_zip_code(long c) {
  // The upper bound keeps the cast to int below from changing the value where long is wider than
  // int.
  if (c <= ZE_OK || c > INT_MAX) return false;
  // The text for -1 serves as the engine's answer for an unknown code; a code counts as known when
  // its text differs from that.
  return strcmp(zip_error_text(static_cast<int>(c)), zip_error_text(-1)) != 0;
}

std::string crash_words(unsigned long u) {
  const char* name = exception_name(u);
  return name ? name : "exception code";
}

// The failed task's own status, from the wrapper's line in stderr.txt.
std::string task_failure(const SIM_RESULT& r) {
  std::string s = "195: a task of the job failed";
  // Without a parsed status, stderr.txt is mentioned only when the file exists.
  if (!r.have_task_status) return s + (r.stderr_present ? " (its status is in stderr.txt)" : "");
  unsigned long u = r.task_status;
  if (looks_like_exception(u))
    return s + printf_text(": it crashed with 0x%08lx (%s)", static_cast<long>(u), crash_words(u).c_str());
  // 259 is STILL_ACTIVE, the value GetExitCodeProcess reports for a process that has not ended, so
  // a task that really exits with it is ambiguous.
  if (u == 259) return s + ": it ended with status 259, which Windows also uses for \"still running\"";
  return s + printf_text(": it ended with status %ld", static_cast<long>(u), "");
}

// For exit status 0 with neither marker file. Abort is tested first because it is the one case in
// which the job is not resumed; if several flags are set, the earliest test decides.
std::string stopped(const SIM_RESULT& r) {
  if (r.abort_sent) return "0: aborted: the job is not resumed";
  if (r.quit_sent) return "0: stopped without finishing, at the client's quit request; a restart resumes the job";
  if (r.heartbeat_stopped)
    return "0: stopped without finishing: the client's heartbeat stopped; a restart resumes the job";
  return "0: stopped without finishing (quit request or client lost); a restart resumes the job";
}

// What the wrapper was doing when it ended with one of its negative codes.
std::string wrapper_cause(const SIM_RESULT& r) {
  // Another program may use the same numbers for something else, so the causes are given for the
  // wrapper alone.
  if (!is_wrapper(r)) return "";
  if (r.exit_code == ERR_FOPEN) return " (job.xml can't be opened)";
  if (r.exit_code == ERR_XML_PARSE) return " (job.xml does not parse: client_sim check says why)";
  if (r.exit_code == ERR_EXEC) return " (a task or daemon could not be started)";
  return "";
}

// Meaning of a status that is not one of the runtime's own.
std::string other_status(const SIM_RESULT& r) {
  long code = r.exit_code;
  // Cut to 32 bits so that the table lookup works whatever the width of long: with a 64-bit long,
  // a negative code would otherwise carry set upper bits and match no entry.
  unsigned long u = static_cast<unsigned long>(code) & 0xfffffffful;
  if (looks_like_exception(u)) {
    std::string s = printf_text("0x%08lx: %s crashed", static_cast<long>(u), who(r).c_str());
    s += " (" + crash_words(u) + ")";
    if (r.stderr_present && is_wrapper(r)) s += "; its crash dump is in stderr.txt";
    return s;
  }
  // Comes after the crash test and is limited to the wrapper: 12 from a program called "worker" is
  // that program's own status.
  if (is_wrapper(r) && is_zip_code(code)) {
    std::string s = printf_text("%ld: the wrapper's zip engine failed to pack the outputs: %s", code,
                                zip_error_text(static_cast<int>(code)));
    if (code == ZE_NONE) s += " (no new file matched the output patterns)";
    if (code == ZE_OPEN) s += " (a selected file vanished or could not be read)";
    return s;
  }
  const char* text = error_text(static_cast<int>(code));
  // Rebuilds the wording expected for a code without an entry, "Error -5" for -5. If error_text
  // gives exactly that, the code has no meaning of its own and falls through to the last line. A
  // change to that wording in error_text must be repeated here.
  char unknown[32];
  snprintf(unknown, sizeof(unknown), "Error %ld", code);
  if (code < 0 && strcmp(text, unknown) != 0)
    return printf_text("%ld: %s failed: ", code, who(r).c_str()) + text + wrapper_cause(r);
  return printf_text("%ld: %s's own exit status", code, who(r).c_str());
}

}  // namespace

const char* exception_name(unsigned long code) {
  // The comparison is exact, so the caller must pass a value already reduced to 32 bits.
  for (const EXCEPTION_NAME& e : exception_names) {
    if (e.code == code) return e.name;
  }
  return nullptr;
}

bool find_task_status(const std::string& text, unsigned long& status) {
  const std::string mark = "app exit status: 0x";
  // Searching from the end picks the latest status when several tasks have logged one. The mark
  // includes "0x", so the digits start right behind it.
  size_t at = text.rfind(mark);
  if (at == std::string::npos) return false;
  const char* digits = text.c_str() + at + mark.size();
  char* end = nullptr;
  unsigned long v = strtoul(digits, &end, 16);
  // No hex digit after the mark: report failure and leave status as it was.
  if (end == digits) return false;
  status = v & 0xfffffffful;
  return true;
}

std::string program_name(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  std::string n = slash == std::string::npos ? path : path.substr(slash + 1);
  // A name of four characters or fewer is left alone, so a file called just ".exe" does not become
  // empty. Other extensions stay: "bin/worker.EXE" gives "worker", but "run.bat" stays "run.bat".
  if (n.size() > 4) {
    std::string ext = n.substr(n.size() - 4);
    for (char& c : ext) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (ext == ".exe") n.erase(n.size() - 4);
  }
  return n;
}

std::string describe_exit(const SIM_RESULT& r) {
  // The order of the tests carries meaning. A start that failed has no status at all, and a kill
  // by the simulator outranks both the exit code and the markers, so a finish marker beside a kill
  // is not reported as success.
  if (!r.exited) return who(r) + " was not started";
  if (r.killed && r.timed_out)
    return printf_text("ended by the simulator's --timeout (%ld s); as after a power loss, a restart "
                       "resumes the job", static_cast<long>(r.timeout), "");
  if (r.killed) return "killed by the simulator (as in a power loss); a restart resumes the job";
  long c = r.exit_code;
  // The markers are consulted for status 0 only, and the finish marker wins over the
  // temporary-exit one. A nonzero status is explained by its number even when a marker is present.
  if (c == 0 && r.finish_marker) return "0: finished successfully";
  if (c == 0 && r.temp_marker) {
    std::string s = printf_text("0: temporary exit, asks to be started again in %ld s", r.temp_delay, "");
    if (!r.temp_reason.empty()) s += " (" + r.temp_reason + ")";
    return s;
  }
  if (c == 0) return stopped(r);
  if (c == 195) return task_failure(r);
  if (c == 194) return "194: aborted: the job is not resumed";
  // Must come before other_status, which would describe this negative code as an ordinary failure.
  if (c == ERR_RESULT_ABORTED) {
    std::string s = printf_text("%ld: aborted: the job is not resumed (%s)", c, error_text(ERR_RESULT_ABORTED));
    return s + (r.stderr_present ? "; a crash dump is in stderr.txt" : "");
  }
  if (c == 1) return "1: " + who(r) + " stopped on a fatal error" + (r.stderr_present ? " (see stderr.txt)" : "");
  return other_status(r);
}

std::vector<std::string> time_limit_lines(const std::string& text) {
  std::vector<std::string> out;
  // The huge count means all lines; last_lines is used here for its splitting and its removal of
  // carriage returns.
  for (const std::string& line : last_lines(text, 1 << 30)) {
    size_t at = line.find(" reached time limit ");
    if (at == std::string::npos) continue;
    // Looks backwards from the limit text for the nearest " task ", and the + 1 drops the leading
    // space. "12:00:05 (77): task a.exe reached time limit 5" becomes "task a.exe reached time
    // limit 5". Without that word the whole line is kept.
    size_t task = line.rfind(" task ", at);
    out.push_back(line.substr(task == std::string::npos ? 0 : task + 1));
  }
  return out;
}

bool job_succeeded(const SIM_RESULT& r) {
  return r.exited && !r.killed && r.exit_code == 0 && r.finish_marker;
}

bool parse_temporary_exit(const std::string& text, int& delay, std::string& reason) {
  size_t eol = text.find('\n');
  std::string first = text.substr(0, eol);
  char* end = nullptr;
  long d = strtol(first.c_str(), &end, 10);
  // strtol consumed nothing, as for an empty text or "soon". Both outputs are still untouched
  // here. Text after the digits is accepted, which lets the "\r" of a Windows line end pass.
  if (end == first.c_str()) return false;
  delay = static_cast<int>(d);
  reason.clear();
  if (eol != std::string::npos) {
    size_t next = text.find('\n', eol + 1);
    // The length excludes both newlines. In "5\r\nbusy\r\n" they are at 2 and 8, so 8 - 2 - 1 = 5
    // characters are taken, "busy\r", and the loop below trims the "\r".
    reason = text.substr(eol + 1, next == std::string::npos ? std::string::npos : next - eol - 1);
  }
  while (!reason.empty() && (reason.back() == '\r' || reason.back() == ' ')) reason.pop_back();
  return true;
}

std::vector<std::string> last_lines(const std::string& text, int n) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  // A last line without a newline is still pending here. After a final newline the pending line is
  // empty and is not added, while blank lines inside the text were kept by the loop.
  if (!line.empty()) lines.push_back(line);
  if (n < 0) n = 0;
  // Erases from the front: with 4 lines and n = 2, the first 2 go. A negative n was raised to 0
  // above, which leaves nothing.
  if (lines.size() > static_cast<size_t>(n)) lines.erase(lines.begin(), lines.end() - n);
  return lines;
}

static void add_status(std::string& out, const SIM_RESULT& r) {
  out += "Last status message:\n";
  if (!r.have_status) {
    out += "  none received\n";
    return;
  }
  const APP_STATUS& s = r.last_status;
  if (s.has_cpu) append_format(out, "  CPU time             %.2f s\n", s.current_cpu_time);
  if (s.has_checkpoint_cpu) append_format(out, "  checkpoint CPU time  %.2f s\n", s.checkpoint_cpu_time);
  if (s.has_fraction) append_format(out, "  fraction done        %.4f\n", s.fraction_done);
  // The runtime's finishing message says 1 whatever the job reached: for a job that did not
  // succeed, what the program said before it is the figure that means something.
  if (s.has_fraction && s.fraction_done >= 1 && !job_succeeded(r)) {
    // fraction_before_last has a meaning only from the second report on; with one report there is
    // nothing earlier to show.
    if (r.fraction_reports > 1)
      append_format(out, "  (1 is what the finishing message always says; the fraction reported before it: %.4f)\n",
                    r.fraction_before_last);
    else
      out += "  (1 is what the finishing message always says; no fraction was reported before it)\n";
  }
  if (s.other_pid) append_format(out, "  other process        %d\n", s.other_pid);
  if (s.want_network) out += "  wants the network\n";
}

static void add_archive(std::string& out, const SIM_RESULT& r) {
  // The order matters: an empty name means no archive was expected, which is different from one
  // that was expected and not found. Size and members are looked at only once it has been found.
  if (r.archive_name.empty()) {
    out += "Output archive: none (the job packs no outputs)\n";
    return;
  }
  if (!r.archive_found) {
    append_format(out, "Output archive %s: missing\n", r.archive_name.c_str());
    return;
  }
  if (r.archive_too_large) {
    append_format(out, "Output archive %s: %.0f bytes, too large to be listed here\n",
                  r.archive_name.c_str(), r.archive_bytes);
    return;
  }
  append_format(out, "Output archive %s:\n", r.archive_name.c_str());
  double total = 0;
  for (const ZIP_MEMBER& m : r.members) {
    char size[64];
    format_bytes(m.size, 0, size, sizeof(size));
    append_format(out, "  %-32s %12.0f bytes  (%s, %.0f packed)\n", m.name.c_str(), m.size, size, m.compressed_size);
    total += m.size;
  }
  append_format(out, "  %d member(s), %.0f bytes\n", static_cast<int>(r.members.size()), total);
  // Printed after the members, so that whatever could be read from a damaged archive is still
  // listed.
  if (r.archive_error) out += "  (the archive's directory is damaged; the listing may be incomplete)\n";
}

std::string format_report(const SIM_RESULT& r) {
  std::string out = "\n==== Report ====\n";
  append_format(out, "Exit status: %s\n", describe_exit(r).c_str());
  append_format(out, "Starts: %d\n", r.starts);
  out += "Marker files:\n";
  append_format(out, "  tarvo_finish_called     %s\n", r.finish_marker ? "present" : "absent");
  if (r.temp_marker)
    append_format(out, "  tarvo_temporary_exit    present: %d s, %s\n", r.temp_delay,
        r.temp_reason.empty() ? "no reason given" : r.temp_reason.c_str());
  else
    out += "  tarvo_temporary_exit    absent\n";
  append_format(out, "  tarvo_lockfile          %s\n", r.lock_file ? "left behind" : "absent");
  if (!r.checkpoint.empty())
    append_format(out, "  wrapper_checkpoint.txt  %s\n", r.checkpoint.c_str());
  append_format(out, "Checkpoints: %d\n", r.checkpoints);
  if (r.trickle_notices) append_format(out, "Trickle and upload notices: %d\n", r.trickle_notices);
  add_status(out, r);
  add_archive(out, r);
  if (!r.stderr_present) {
    out += "stderr.txt: not in the slot\n";
  } else {
    out += "Last lines of stderr.txt:\n";
    if (r.stderr_tail.empty()) out += "  (empty)\n";
  }
  for (const std::string& line : r.stderr_tail) append_format(out, "  | %s\n", line.c_str());
  append_format(out, "Result: %s\n", job_succeeded(r) ? "the job succeeded" : "the job did not succeed");
  // A task ended at its time limit counts as completed, whatever it left behind.
  for (const std::string& line : r.time_limit_lines) {
    // The note about the missing archive needs a name as well as the absence of the file; a job
    // that packs no outputs gets the sentence without it.
    append_format(out, "  but %s: it was ended there and counted as completed; its output may be missing "
                  "or incomplete%s\n", line.c_str(),
                  !r.archive_name.empty() && !r.archive_found ? ", and the output archive is missing" : "");
  }
  return out;
}
