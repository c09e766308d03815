// The one entry point through which the wrapper packs and unpacks zip archives. It composes the
// argument vector a user would type for the zip or unzip tool and runs the matching in-process
// engine, returning that tool's exit code.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum { ARCHIVE_UNPACK = 0, ARCHIVE_PACK = 1 };
enum { ARCHIVE_ARG_SIZE = 260 };  // each argument buffer, terminator included

// Pack (mode 1): "zip -j9q archive names..." after deleting any file at archive.
// Unpack (any other mode): "unzip -oq archive [-dDIR]", DIR being the one entry of list.
// 0 on success; the engine's exit code; 2 when the archive to unpack does not exist; 16 (pack)
// or 10 (unpack) when a text does not fit its argument buffer. Prints nothing itself.
// zip_reported, when given, tells whether a non-zero result is a failure the zip engine found
// and reported itself (the zip tool would have ended there, with that code).
int tarvo_zip(int mode, const char* archive, const std::vector<std::string>* list,
              bool* zip_reported = nullptr);

// What an unpacking must keep to besides the archive's own soundness.
struct UNZIP_RULES {
  // True for a member path (below the destination, '/'-separated, "." and empty components
  // dropped, a directory's with its trailing '/') that must not be made: the member is refused
  // by name as an unsafe name is, and the others unpack.
  std::function<bool(const std::string&)> refused;
  // The members' declared sizes together at most this; an archive that needs more is refused
  // whole with PK_BOMB before anything is written. A member's data can never outgrow its
  // declared size: longer data fails that member.
  uint64_t size_bound = UINT64_MAX;
  uint64_t size_used = 0;          // of the bound, by archives unpacked before this one
  uint64_t free_margin = 0;        // bytes that must stay free on the volume besides the members
  uint64_t* declared = nullptr;    // when given: the declared sizes of the files unpacked
};

// Unpack with rules: "unzip -oq archive [-dDIR]" as tarvo_zip's unpack mode, with its codes.
int tarvo_unzip(const char* archive, const std::vector<std::string>* list,
                const UNZIP_RULES& rules);

// The engines, entered with a command-line argument vector in UTF-8, as every path inside the
// program (a command line of the system's is converted by its caller).
// zip: options -j (no directory part), -q (quiet), -0..-9 (level); the archive; file names.
// Returns 0; on any error it prints "\nzip error: TEXT (WHAT)\n" and returns the tool's exit
// code, the status the zip tool ends with.
int zip_main(int argc, char** argv);
// unzip: options -o (overwrite), -q (quiet), -d DIR / -dDIR; the archive; optionally names of
// members to extract. Returns 0 or the tool's exit code.
int unzip_main(int argc, char** argv);
