#include "client_sim/sim_report.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client_sim/text_append.h"
#include "util/error_codes.h"
#include "util/text_format.h"

void sim_result_clear(SIM_RESULT& r) { r = SIM_RESULT(); }

namespace {

struct EXCEPTION_NAME {
  unsigned long code;
  const char* name;
};

const EXCEPTION_NAME exception_names[] = {
    {0xC0000005ul, "access violation"},     {0xC00000FDul, "stack overflow"},
    {0xC0000094ul, "integer division by zero"}, {0x80000003ul, "breakpoint"},
    {0xC000001Dul, "illegal instruction"},  {0xC000013Aul, "interrupted (Ctrl+C)"},
    {0xC0000409ul, "stack buffer overrun"},
};

std::string printf_text(const char* format, long a, const char* b) {
  char buf[512];
  snprintf(buf, sizeof(buf), format, a, b);
  return buf;
}

// Meaning of a status that is not one of the wrapper's own.
std::string other_status(long code) {
  unsigned long u = static_cast<unsigned long>(code) & 0xfffffffful;
  for (const EXCEPTION_NAME& e : exception_names) {
    if (e.code == u) return printf_text("0x%08lx: the application crashed (%s)", static_cast<long>(u), e.name);
  }
  if ((u & 0xF0000000ul) == 0xC0000000ul)
    return printf_text("0x%08lx: the application crashed (exception code)%s", static_cast<long>(u), "");
  const char* text = error_text(static_cast<int>(code));
  char unknown[32];
  snprintf(unknown, sizeof(unknown), "Error %ld", code);
  if (code < 0 && strcmp(text, unknown) != 0)
    return printf_text("%ld: the application failed: %s", code, text);
  return printf_text("%ld: the application's own exit status%s", code, "");
}

}  // namespace

std::string describe_exit(const SIM_RESULT& r) {
  if (!r.exited) return "the application was not started";
  if (r.killed) return "killed by the simulator (as in a power loss); a restart resumes the job";
  long c = r.exit_code;
  if (c == 0 && r.finish_marker) return "0: finished successfully";
  if (c == 0 && r.temp_marker) {
    std::string s = printf_text("0: temporary exit, asks to be started again in %ld s", r.temp_delay, "");
    if (!r.temp_reason.empty()) s += " (" + r.temp_reason + ")";
    return s;
  }
  if (c == 0) return "0: stopped without finishing (quit request or client lost); a restart resumes the job";
  if (c == 195) return "195: a task of the job failed (its status is in stderr.txt)";
  if (c == 194) return "194: aborted at the client's request";
  if (c == ERR_RESULT_ABORTED)
    return printf_text("%ld: aborted at the client's request, crash dump in stderr.txt (%s)", c, error_text(ERR_RESULT_ABORTED));
  if (c == 1) return "1: the wrapper stopped on a fatal error (see stderr.txt)";
  return other_status(c);
}

bool job_succeeded(const SIM_RESULT& r) {
  return r.exited && !r.killed && r.exit_code == 0 && r.finish_marker;
}

bool parse_temporary_exit(const std::string& text, int& delay, std::string& reason) {
  size_t eol = text.find('\n');
  std::string first = text.substr(0, eol);
  char* end = nullptr;
  long d = strtol(first.c_str(), &end, 10);
  if (end == first.c_str()) return false;
  delay = static_cast<int>(d);
  reason.clear();
  if (eol != std::string::npos) {
    size_t next = text.find('\n', eol + 1);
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
  if (!line.empty()) lines.push_back(line);
  if (n < 0) n = 0;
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
  if (s.other_pid) append_format(out, "  other process        %d\n", s.other_pid);
  if (s.want_network) out += "  wants the network\n";
}

static void add_archive(std::string& out, const SIM_RESULT& r) {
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
  if (r.trickle_notices) append_format(out, "Trickle and upload notices: %d\n", r.trickle_notices);
  add_status(out, r);
  add_archive(out, r);
  append_format(out, "Last lines of stderr.txt:\n");
  if (r.stderr_tail.empty()) out += "  (empty or missing)\n";
  for (const std::string& line : r.stderr_tail) append_format(out, "  | %s\n", line.c_str());
  append_format(out, "Result: %s\n", job_succeeded(r) ? "the job succeeded" : "the job did not succeed");
  return out;
}
