// job.xml as the project ships it: tasks with their macro-expanded texts, daemons and input
// archives. An output-archive pattern that does not compile ends the process by design, so
// zip_output elements are renamed before parsing (they then arrive as unknown tags); the
// patterns themselves are covered by the regular-expression target.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "util/xml_reader.h"
#include "wrapper/job_desc.h"

namespace {

void check_task(const TASK& t) {
  FUZZ_CHECK(t.exec_dir.size() < MACRO_BUF_SIZE);
  FUZZ_CHECK(t.command_line.size() < MACRO_BUF_SIZE);
  for (const std::string& e : t.setenv_list) FUZZ_CHECK(e.size() < MACRO_BUF_SIZE);
  FUZZ_CHECK(t.process_id == 0 && t.checkpoint_first_look);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  nthreads = 1 + data[0] % 64;
  macro_project_dir = (data[0] & 0x40) ? "C:\\ProgramData\\Client\\projects\\example.org_x" : "";
  std::string text = as_text(data + 1, size - 1);
  for (size_t at = 0; (at = text.find("zip_output", at)) != std::string::npos; at += 10)
    text[at + 9] = 'x';

  JOB_DESC job;
  CHAR_SOURCE src;
  src.attach_text(text.c_str());
  int rc = parse_job(src, job);
  FUZZ_CHECK(rc == 0 || rc < 0);
  FUZZ_CHECK(job.zip_patterns.empty());
  for (const TASK& t : job.tasks) {
    FUZZ_CHECK(!t.daemon);
    check_task(t);
  }
  for (const TASK& t : job.daemons) {
    FUZZ_CHECK(t.daemon);
    check_task(t);
  }

  char buf[64];
  snprintf(buf, sizeof buf, "%s", text.substr(0, 40).c_str());
  int before = (int)strlen(buf);
  if (expand_macros(buf, sizeof buf) == 0) FUZZ_CHECK(strlen(buf) < sizeof buf);
  else FUZZ_CHECK((int)strlen(buf) == before);
  return 0;
}
