// What the checker knows of the slot beyond job.xml's syntax: the names an input archive may
// not unpack over, patterns that are file-name globs, environments a task cannot live in, and
// files saved in an encoding the wrapper does not read. Pure: no file is touched.
#pragma once

#include <string>
#include <vector>

struct JOB_DESC;

// The slot's own files in a job: the wrapper's, the runtime's and the client's, the input and
// output archives, and every program a task or daemon names.
std::vector<std::string> protected_slot_names(const JOB_DESC& job);

// Why the unzip engine refuses a member of that name (in words), or "" when it unpacks it.
// Names are compared as Windows compares them: case aside, trailing dots and spaces dropped.
std::string member_refusal(const std::string& member, const std::vector<std::string>& protected_names);

// A pattern written as a shell glob ("out_*.txt", "*.log"): a '*' that follows neither '.',
// ')' nor ']' and stands before a dot or at the start. The regular expression it makes
// selects little or nothing of what was meant. "" when it is none, else the likely meaning.
std::string glob_meaning(const std::string& pattern);

// What a task's own environment lacks or gets wrong: one line each.
std::vector<std::string> environment_problems(const std::vector<std::string>& setenv);

// The encoding of a file the wrapper reads as UTF-8 or ASCII text when it is something else
// ("UTF-16, little-endian"), or "".
std::string foreign_text_encoding(const std::string& bytes);
