// job.xml as the project ships it: tasks with their macro-expanded texts, daemons, input
// archives and output patterns (an output pattern that does not compile stops the reading).
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "regex/regexp.h"
#include "util/xml_reader.h"
#include "wrapper/job_desc.h"

namespace {

void check_task(const TASK_DESC& t) {
  FUZZ_CHECK(t.exec_dir.size() < MACRO_BUF_SIZE);
  FUZZ_CHECK(t.command_line.size() < MACRO_BUF_SIZE);
  for (const std::string& e : t.setenv_list) FUZZ_CHECK(e.size() < MACRO_BUF_SIZE);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  MACRO_INPUTS macros;
  // The low six bits give 1 to 64 threads and bit 0x40 separately decides whether a project
  // directory is set: 0x43 means 4 threads with one.
  macros.nthreads = 1 + data[0] % 64;
  if (data[0] & 0x40) macros.project_dir = "C:\\ProgramData\\Client\\projects\\example.org_x";
  std::string text = as_text(data + 1, size - 1);

  JOB_DESC job;
  CHAR_SOURCE src;
  src.attach_text(text.c_str());
  int rc = parse_job(src, macros, job);
  FUZZ_CHECK(rc == 0 || rc < 0 || rc == JOB_BAD_PATTERN);
  // Only an output pattern can fail to compile, so this code without zip_output in the text is a
  // false report.
  FUZZ_CHECK(rc != JOB_BAD_PATTERN || text.find("zip_output") != std::string::npos);
  for (const regexp* re : job.zip_patterns) FUZZ_CHECK(re != nullptr);
  for (const TASK_DESC& t : job.tasks) {
    FUZZ_CHECK(!t.daemon);
    check_task(t);
  }
  for (const TASK_DESC& t : job.daemons) {
    FUZZ_CHECK(t.daemon);
    check_task(t);
  }
  // Runs whatever rc was, as patterns compiled before a failure may still be listed.
  for (regexp* re : job.zip_patterns) re_free_w(re);

  // At most 40 characters go into 64 bytes, which leaves expansion 23 to grow by, so both outcomes
  // below can occur.
  char buf[64];
  snprintf(buf, sizeof buf, "%s", text.substr(0, 40).c_str());
  // Expansion works in place, so the length is taken first: a failed call must leave it unchanged.
  int before = (int)strlen(buf);
  if (expand_macros(buf, sizeof buf, macros) == 0) FUZZ_CHECK(strlen(buf) < sizeof buf);
  else FUZZ_CHECK((int)strlen(buf) == before);
  return 0;
}
