// Unpacking the job's input archives and packing its new output files. The three steps the run
// loop calls return 0, or on failure the status the process must end with (after their line has
// been written); messages carry no log prefix.
#pragma once
#include <string>
#include <vector>

struct JOB_DESC;

#define INITIAL_FILE_LIST "initial_file_list"
#define INITIAL_FILE_LIST_TEMP "initial_file_list_temp"
#define OUTPUT_TEMP_ZIP "temp.zip"  // the output archive while it is built

// A name the zip engine ("zi<pid>.tmp") or the unzip engine ("tzu<pid>_<n>.tmp") gives a file
// while it works on it; a start killed meanwhile leaves it behind under a new name each time.
bool is_archive_temp_name(const char* name);
// Removes what an earlier, killed start left under those names: in the slot directory, and
// below it as well while an input archive is still to be unpacked (its members go there).
void remove_archive_leftovers(const JOB_DESC& job);
// What the unpacking is held to besides the archives' own soundness.
struct UNPACK_LIMITS {
  double disk_bound = 0;        // bytes the job may use (the init data's rsc_disk_bound); 0: none
  std::string wrapper_program;  // the wrapper's program as it was started (its first argument)
};
// Bytes kept free on the slot's volume besides what the inputs need: room for the checkpoint,
// the logs and the output.
const unsigned long long UNPACK_FREE_MARGIN = 16ull << 20;
// rsc_disk_bound of "init_data.xml" read with the runtime's parser, before the runtime starts;
// 0 when the file is missing or unreadable, or the value is not a positive number.
double early_disk_bound();
// Each existing logical file of unzip_filenames is unpacked into the slot directory, then deleted.
// A member that would make or replace a file the slot relies on (slot_names.h; the archive
// engines' working names too) is refused by name; the declared sizes of all the archives
// together are held to the disk bound. 0, or 1 when one cannot be unpacked.
int unzip_inputs(const JOB_DESC& job, const UNPACK_LIMITS& limits = UNPACK_LIMITS());
// Writes the slot directory's names to initial_file_list (through initial_file_list_temp).
// 0, or 1 (after a line) when the list cannot be written or put in place (WRAPPER_TRY_LATER
// while another program holds it).
int record_initial_files();
bool have_initial_file_list();
// Appends the names in initial_file_list as they are (only the line end dropped: a name may
// begin or end with a space); nothing when it cannot be opened.
void load_initial_file_list(std::vector<std::string>& list);
// name equals one element exactly (bytes, case-sensitive).
bool in_list(const std::string& name, const std::vector<std::string>& list);
// Appends the slot directory's names that are not in the initial list and match a pattern.
// Never taken: the archive steps' own working files (temporary names, temp.zip), the files the
// wrapper, the runtime and the client keep in the slot, and (after a line naming it) a link or
// any name whose file lies outside the slot.
void select_output_files(const JOB_DESC& job, std::vector<std::string>& list);
// Whether name is one of the files the wrapper, the runtime or the client keep in the slot,
// compared as the file system compares names.
bool is_control_file(const std::string& name, const JOB_DESC& job);
// Packs the selected files into temp.zip and moves it to the output's physical name; nothing
// when there is no output or a file already holds its name. A selected file that cannot be
// read is tried again for the usual window; it then fails the packing with a line naming it,
// as does an initial list that is there and cannot be read. 0; the zip tool's exit code when
// the engine failed (its message is the only one); WRAPPER_TRY_LATER when an output or the
// archive stays held by another program past the retries; 1 for any other failure.
int zip_outputs(const JOB_DESC& job);
