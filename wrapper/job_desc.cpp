/*
 * Turns job.xml into a JOB_DESC in one forward pass over the tags. read_job_file opens the file
 * and parse_job walks the top level, handing each section to a parser that starts just after the
 * section's opening tag and reads through its end tag. These parsers share one XML_READER, so each
 * must leave it where the next can go on. Unknown items are logged and passed over; a value that
 * outgrows its buffer, a bad output pattern or an early end of input makes the whole read fail.
 */
#include "wrapper/job_desc.h"

#include <cstdio>
#include <cstring>

#include "regex/regexp.h"
#include "runtime/logical_names.h"
#include "runtime/tarvo_api.h"
#include "util/error_codes.h"
#include "util/fopen_retry.h"
#include "util/xml_reader.h"

static const char* prefix() {
  // Static because the returned pointer is used after the call; the next call writes over it.
  static char buf[256];
  return log_prefix(buf, sizeof buf);
}

// Counts first and builds afterwards, so a result that does not fit is refused before text is
// touched. Matches do not overlap, and inserted text is not searched again, so a to that contains
// from cannot loop.
int replace_all(char* text, size_t size, const char* from, const char* to) {
  size_t from_len = strlen(from), to_len = strlen(to), len = strlen(text);
  // strstr finds an empty string everywhere and the search would never move on.
  if (from_len == 0) return 0;
  size_t count = 0;
  for (const char* p = strstr(text, from); p; p = strstr(p + from_len, from)) count++;
  if (count == 0) return 0;
  // Subtracting first cannot wrap, as the matches lie inside the text. "x$Xy" with $X becoming
  // "1234" gives 4 - 2 + 4 = 6, and 7 bytes with the terminator.
  size_t new_len = len - count * from_len + count * to_len;
  if (new_len + 1 > size) return ERR_BUFFER_OVERFLOW;
  std::string out;
  out.reserve(new_len);
  const char* rest = text;
  for (const char* p = strstr(rest, from); p; p = strstr(rest, from)) {
    out.append(rest, p - rest);
    out.append(to);
    rest = p + from_len;
  }
  out.append(rest);
  memcpy(text, out.c_str(), out.size() + 1);
  return 0;
}

int expand_macros(char* text, size_t size, const MACRO_INPUTS& macros) {
  std::string saved(text);
  const char* dir = macros.project_dir.empty() ? "." : macros.project_dir.c_str();
  char n[16];
  snprintf(n, sizeof n, "%d", macros.nthreads);
  // The order shows: a $NTHREADS inside the project directory is expanded too. The first
  // replacement may succeed and the second fail, hence the saved copy.
  if (replace_all(text, size, "$PROJECT_DIR", dir) || replace_all(text, size, "$NTHREADS", n)) {
    memcpy(text, saved.c_str(), saved.size() + 1);
    return ERR_BUFFER_OVERFLOW;
  }
  return 0;
}

// Reads one macro-expanded element into out; false when the tag is not this element.
// rc becomes -118 when the expansion does not fit.
static bool read_expanded(XML_READER& xp, const char* tag, const MACRO_INPUTS& macros,
                          std::string& out, int& rc) {
  static char buf[MACRO_BUF_SIZE];
  if (!xp.read_str(tag, buf, sizeof buf)) return false;
  if (expand_macros(buf, sizeof buf, macros)) {
    wrapper_log("%s TASK::parse(): %s does not fit %d bytes once expanded: %.80s...\n",
            prefix(), tag, (int)MACRO_BUF_SIZE, buf);
    rc = ERR_BUFFER_OVERFLOW;
    // True although it failed: the element was recognised, and false would have it tried as other
    // fields and logged as unexpected.
    return true;
  }
  out = buf;
  return true;
}

static bool read_task_field(XML_READER& xp, const MACRO_INPUTS& macros, TASK_DESC& t,
                            int& rc) {
  std::string env;
  if (xp.read_string("application", t.application)) return true;
  if (read_expanded(xp, "exec_dir", macros, t.exec_dir, rc)) return true;
  if (read_expanded(xp, "setenv", macros, env, rc)) {
    // rc is not cleared between elements, so after one overflow no further setenv is added;
    // parse_job refuses such a task anyway.
    if (rc == 0) t.setenv_list.push_back(env);
    return true;
  }
  if (xp.read_string("stdin_filename", t.stdin_filename)) return true;
  if (xp.read_string("stdout_filename", t.stdout_filename)) return true;
  if (xp.read_string("stderr_filename", t.stderr_filename)) return true;
  if (read_expanded(xp, "command_line", macros, t.command_line, rc)) return true;
  if (xp.read_string("checkpoint_filename", t.checkpoint_filename)) return true;
  if (xp.read_string("fraction_done_filename", t.fraction_done_filename)) return true;
  if (xp.read_double("weight", t.weight)) return true;
  if (xp.read_bool("daemon", t.daemon)) return true;
  if (xp.read_bool("multi_process", t.multi_process)) return true;
  if (xp.read_bool("append_cmdline_args", t.append_cmdline_args)) return true;
  if (xp.read_double("time_limit", t.time_limit)) return true;
  return false;
}

int parse_task(XML_READER& xp, const MACRO_INPUTS& macros, TASK_DESC& task) {
  task = TASK_DESC();
  // An overflow does not stop the loop: the rest of the task is still read, so every value that is
  // too long gets its message. If the input ends before </task>, -112 is returned instead.
  int rc = 0;
  while (!xp.next_tag()) {
    if (!xp.is_tag) {
      wrapper_log("%s unexpected text in job.xml: %s\n", prefix(), xp.parsed_tag);
      continue;
    }
    if (xp.tag_is("/task")) return rc;
    if (!read_task_field(xp, macros, task, rc)) {
      wrapper_log("%s unexpected tag in job.xml: %s\n", prefix(), xp.parsed_tag);
    }
  }
  return ERR_XML_PARSE;
}

int parse_unzip_input(XML_READER& xp, JOB_DESC& job) {
  std::string name;
  while (!xp.next_tag()) {
    if (xp.is_tag && xp.tag_is("/unzip_input")) return 0;
    if (xp.is_tag && xp.read_string("zipfilename", name)) {
      job.unzip_filenames.push_back(name);
      continue;
    }
    wrapper_log("%s unexpected tag in job.xml: %s\n", prefix(), xp.parsed_tag);
  }
  return ERR_XML_PARSE;
}

int parse_zip_output(XML_READER& xp, JOB_DESC& job) {
  char pattern[256];
  while (!xp.next_tag()) {
    if (xp.is_tag && xp.tag_is("/zip_output")) return 0;
    // Written straight into the job, so the last zipfilename wins.
    if (xp.is_tag && xp.read_string("zipfilename", job.zip_filename)) continue;
    if (xp.is_tag && xp.read_str("filename", pattern, sizeof pattern)) {
      regexp* re = nullptr;
      const char* why = "";
      int c = re_comp_w(&re, pattern, &why);
      if (c) {
        wrapper_log("%s output pattern \"%s\" does not compile: %s\n", prefix(), pattern, why);
        wrapper_log("%s re_comp_w() failed: %d\n", prefix(), c);
        return JOB_BAD_PATTERN;
      }
      // The job owns the pattern from here; those added before a bad one stay in it.
      job.zip_patterns.push_back(re);
      continue;
    }
    wrapper_log("%s unexpected tag in job.xml: %s\n", prefix(), xp.parsed_tag);
  }
  return ERR_XML_PARSE;
}

int parse_job(CHAR_SOURCE& source, const MACRO_INPUTS& macros, JOB_DESC& job) {
  XML_READER xp(&source);
  if (!xp.expect_root("job_desc")) return ERR_XML_PARSE;
  while (!xp.next_tag()) {
    if (!xp.is_tag) {
      wrapper_log("%s unexpected text in job.xml: %s\n", prefix(), xp.parsed_tag);
    } else if (xp.tag_is("/job_desc")) {
      return 0;
    } else if (xp.tag_is("task")) {
      TASK_DESC task;
      int rc = parse_task(xp, macros, task);
      if (rc == ERR_BUFFER_OVERFLOW) return ERR_XML_PARSE;  // never run a job with a cut value
      // A task cut off by the end of input is dropped, and the next next_tag call ends the loop
      // with -112.
      if (rc == 0) (task.daemon ? job.daemons : job.tasks).push_back(task);
    } else if (xp.tag_is("unzip_input")) {
      // The result can be ignored: its one failure is the end of input, which this loop then meets
      // itself.
      parse_unzip_input(xp, job);
    } else if (xp.tag_is("zip_output")) {
      if (parse_zip_output(xp, job) == JOB_BAD_PATTERN) return JOB_BAD_PATTERN;
    } else {
      wrapper_log("%s unexpected tag in job.xml: %s\n", prefix(), xp.parsed_tag);
    }
  }
  return ERR_XML_PARSE;
}

int read_job_file(const MACRO_INPUTS& macros, JOB_DESC& job) {
  std::string path;
  resolve_logical_name_str("job.xml", path);
  if (path.size() >= 1024) {
    wrapper_log("%s job file path longer than 1023 bytes: %.200s...\n", prefix(), path.c_str());
    return ERR_FOPEN;
  }
  FILE* f = fopen_retry(path.c_str(), "r");
  if (!f) {
    wrapper_log("%s can't open job file %s\n", prefix(), path.c_str());
    return ERR_FOPEN;
  }
  CHAR_SOURCE source;
  source.attach_file(f);
  // The source reads from f while parsing, so f is closed only afterwards, whatever the result.
  int rc = parse_job(source, macros, job);
  fclose(f);
  return rc;
}
