// The job checker's second, stricter reading of a job.xml: it knows every element of the format
// and where it belongs, follows start and end tags with their line numbers, and says in words
// what the wrapper's own reader would silently ignore or refuse. It explains; the wrapper's
// reading decides.
#pragma once

#include <string>
#include <vector>

struct LINT_FINDING {
  int line;
  std::string text;
};

// An output pattern as the wrapper compiles it: in file order, decoded, trimmed.
struct LINT_PATTERN {
  int line;
  std::string text;
};

struct JOB_LINT {
  std::vector<LINT_FINDING> findings;
  std::vector<LINT_PATTERN> patterns;
};

void lint_job_text(const std::string& text, JOB_LINT& out);
