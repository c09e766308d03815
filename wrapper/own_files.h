// The names under which the wrapper keeps its own files in the slot. Something other than a
// plain file under one of them (a directory left by anything) would make the wrapper lose a
// checkpoint, an initial list or the output without a word; it is said and ends the job.
#pragma once

struct JOB_DESC;

// True, after a line naming it, when name holds anything but a plain file (nothing is fine).
bool own_name_taken(const char* name);
// False, after that line, when one of the wrapper's own names is taken: the checkpoint, the
// initial list, their temporary files, temp.zip and, with an output, the output archive.
bool own_files_usable(const JOB_DESC& job);
