// Unpacking the job's input archives and packing its new output files. The three steps the run
// loop calls return 0, or on failure the status the process must end with (after their line has
// been written); messages carry no log prefix.
#pragma once
#include <string>
#include <vector>

struct JOB_DESC;

// A name the zip engine ("zi<pid>.tmp") or the unzip engine ("tzu<pid>_<n>.tmp") gives a file
// while it works on it; a start killed meanwhile leaves it behind under a new name each time.
bool is_archive_temp_name(const char* name);
// Removes what an earlier, killed start left under those names: in the slot directory, and
// below it as well while an input archive is still to be unpacked (its members go there).
void remove_archive_leftovers(const JOB_DESC& job);
// Each existing logical file of unzip_filenames is unpacked into the slot directory, then deleted.
// 0, or 1 when one cannot be unpacked.
int unzip_inputs(const JOB_DESC& job);
// Writes the slot directory's names to initial_file_list (through initial_file_list_temp).
// 0, or 1 when the list cannot be put in place (WRAPPER_TRY_LATER while another program holds it).
int record_initial_files();
bool have_initial_file_list();
// Appends the names in initial_file_list, trimmed; nothing when it cannot be opened.
void load_initial_file_list(std::vector<std::string>& list);
// name equals one element exactly (bytes, case-sensitive).
bool in_list(const std::string& name, const std::vector<std::string>& list);
// Appends the slot directory's names that are not in the initial list and match a pattern;
// the archive steps' own working files (temporary names, temp.zip) are never taken.
void select_output_files(const JOB_DESC& job, std::vector<std::string>& list);
// Packs the selected files into temp.zip and moves it to the output's physical name; nothing
// when there is no output or a file already holds its name. 0; the zip tool's exit code when
// the engine failed (its message is the only one); WRAPPER_TRY_LATER when an output or the
// archive stays held by another program past the retries; 1 for any other failure.
int zip_outputs(const JOB_DESC& job);
