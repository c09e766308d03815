// File operations over the platform's file system. Renaming, deleting (and opening, see
// fopen_retry.h) retry in the windows of retry_window.h, so that a lock held by a virus scanner
// or an indexer does not lose the operation; everything else makes one attempt. After a failure
// that outlasted its window, os_error_code() holds the last try's code (os_error_is_busy tells
// whether another program still holds the file). Paths are UTF-8; both
// '/' and '\' separate parts on Windows. Sizes are doubles. "The system's code" below is the
// platform's own error number (GetLastError's on Windows, errno elsewhere).
#pragma once

#include <cstddef>
#include <cstdio>

#include "util/fopen_retry.h"

// 0, or the system's code of the last try. Replaces new_path, and the move is on the disk when
// it returns; never copies across volumes. short_window: every failure gets only the short
// window, for a caller that must not be held up long (one inside a critical section, whose
// quit or suspension waits for it).
int tarvo_rename(const char* old_path, const char* new_path, bool short_window = false);
// Gives path new contents that a crash can never leave half-written: write(f, context) fills
// temp (opened with mode "w"), which is then put on the disk and renamed over path with
// tarvo_rename (with short_window as given). 0; -108 when temp cannot be created; -105 when
// not all of it reached the disk (temp is deleted again); else the rename's error (temp stays).
int write_file_via_temp(const char* path, const char* temp, bool (*write)(FILE* f, void* context),
                        void* context, bool short_window = false);
template <class WRITE>
int write_file_via_temp(const char* path, const char* temp, WRITE write,
                        bool short_window = false) {
  return write_file_via_temp(
      path, temp, [](FILE* f, void* c) { return (bool)(*(WRITE*)c)(f); }, &write, short_window);
}
// 0 (also when nothing is there), or -110.
int tarvo_delete_file(const char* path);
// Waits until path can be opened for reading as the archive engine opens it (others may go on
// reading and deleting it): through the long window while another program holds it. 0, or the
// system's code: at once for a failure that is not busy, else the last try's.
int wait_until_readable(const char* path);

bool file_exists(const char* path);  // a file or a directory
bool is_file(const char* path);
bool is_dir(const char* path);
int file_size(const char* path, double& size);  // 0 or -161

int copy_file(const char* source, const char* target);  // 0 or the system's code; overwrites
int make_dir(const char* path);  // 0 (also if already one) or the system's code
// Creates the directories base/a, base/a/b for relative "a/b/file" (the last part is a file
// name). 0, -118 when the two lengths exceed 4095, or the system's code of the failed creation.
int make_dirs(const char* base, const char* relative);
int remove_dir(const char* path);  // 0 or -227
// A symbolic link (on Windows any reparse point); false when nothing is there.
bool is_link(const char* path);
// Deletes everything inside dir, which stays. 0 (also for a missing directory), the first
// error of tarvo_delete_file, or -118 for an entry path that does not fit 4096 bytes. Links to
// directories are removed, never followed.
int clean_out_dir(const char* dir);

int touch_file(const char* path);                   // 0 or -1; an existing file is left alone
int truncate_file(const char* path, double length);  // 0 or -218
// Creates path when missing and sets its length. 0 or -108.
int allocate_file(const char* path, double length);
// Total size of the files in dir, of its subdirectories too when recursive. 0 or -111.
int dir_size(const char* dir, double& size, bool recursive);
// The current directory's volume, rounded down to whole MiB. Always 0 (zeros when unknown).
int get_filesystem_info(double& total_bytes, double& free_bytes);
// text = the file's bytes, terminated, allocated with malloc (the caller frees it). With
// max_len > 0 at most max_len bytes: the first ones, or the last ones when tail is set.
// 0, -161 (no such file), -108 (cannot open) or -101 (no memory).
int read_whole_file(const char* path, char*& text, size_t max_len, bool tail);
