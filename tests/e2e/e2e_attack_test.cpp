// Input archives shaped by an attacker, through the real wrapper.exe: members named after the
// files the job and the client rely on (in another case, by a short name, as a directory), a
// leading-space twin of the result, more data than the job's disk bound, and the directory
// entries other tools write. Each archive is written record by record here.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/zip_format.h"
#include "tests/e2e/archive_fixture.h"
#include "tests/e2e/scenario.h"

namespace {

struct MEMBER {
  std::string name, data;
  uint64_t declared = UINT64_MAX;  // the data's length when not given
  uint16_t made = 0x0314;          // Unix
  uint32_t attr = 0;               // from the name when 0
};

// A stored archive with exactly these entries; false when a record does not fit.
bool write_archive(const std::string& path, const std::vector<MEMBER>& members) {
  std::string body, cd;
  std::vector<uint8_t> buf(ZIP_HEADER_ROOM + 65536);
  auto put = [&](std::string& to, size_t n) {
    to.append(reinterpret_cast<const char*>(buf.data()), n);
    return n > 0;
  };
  std::vector<ZIP_ENTRY> entries;
  for (const MEMBER& m : members) {
    ZIP_ENTRY e;
    e.name = m.name;
    e.version_made = m.made;
    e.dos_date = 0x5a21;
    e.crc = zip_crc32(0, m.data.data(), m.data.size());
    e.comp_size = m.data.size();
    e.size = m.declared == UINT64_MAX ? m.data.size() : m.declared;
    e.local_offset = body.size();
    e.external_attr = m.attr ? m.attr
                             : m.name.back() == '/' ? (040755u << 16) | 0x10 : 0100644u << 16;
    if (!put(body, zip_write_local(buf.data(), buf.size(), e, false))) return false;
    body += m.data;
    entries.push_back(e);
  }
  for (const ZIP_ENTRY& e : entries) {
    if (!put(cd, zip_write_central(buf.data(), buf.size(), e))) return false;
  }
  std::string end;
  if (!put(end, zip_write_end(buf.data(), buf.size(), entries.size(), cd.size(), body.size(),
                              body.size() + cd.size()))) {
    return false;
  }
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  std::string all = body + cd + end;
  bool ok = fwrite(all.data(), 1, all.size(), f) == all.size();
  return fclose(f) == 0 && ok;
}

const char* JOB_FILES =
    "<unzip_input><zipfilename>input.zip</zipfilename></unzip_input>\n"
    "<zip_output><zipfilename>results.zip</zipfilename><filename>result</filename></zip_output>\n";

// A slot whose task is solver.exe, a soft-link file to the test task, writing result.txt.
void prepare_job(SCENARIO& s) {
  ASSERT_TRUE(s.prepare());
  s.write_file("solver.exe", "<soft_link>" + task_app() + "</soft_link>\n");
  std::string task = "<application>solver.exe</application>"
                     "<command_line>--stdout computed</command_line>"
                     "<stdout_filename>result.txt</stdout_filename>";
  s.write_file("job.xml", job_of({task}, JOB_FILES));
}

// What the wrapper wrote before and after its runtime took standard error over.
std::string all_lines(const SCENARIO& s) { return s.console() + s.log(); }

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Each member would take over the job or forge its result: it is refused by name, the job's
// own file stays as it was, the sound member unpacks, and the job fails instead of finishing
// with whatever the member said.
TEST(Attack, MembersNamedAfterTheJobsOwnFilesAreRefused) {
  const char* planted_job = "<job_desc><task><application>cmd.exe</application>"
                            "<command_line>/c echo owned > owned.txt</command_line></task>"
                            "</job_desc>\n";
  struct { const char* member; std::string data; const char* own_file; } cases[] = {
      {"job.xml", planted_job, "job.xml"},
      {"SOLVER.EXE", "MZ not the project's program", "solver.exe"},
      {"init_data.xml", "<app_init_data><client_pid>0</client_pid><tarvo_dir>.</tarvo_dir>"
                        "</app_init_data>\n", "init_data.xml"},
      {"wrapper_checkpoint.txt", "1 99999999.0\n", nullptr},
      {"results.zip", "a forged result", nullptr},
      {"tarvo_finish_called", "0\n", nullptr},
      {"Tarvo_LockFile/", "", nullptr},
      {"stderr.txt/", "", nullptr},
      {"initial_file_list_temp/x", "x", nullptr},
      {"INPUT.ZIP", "another archive", nullptr},
      {"dbghelp.dll", "MZ a planted library", nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.member);
    SCENARIO s;
    prepare_job(s);
    ASSERT_TRUE(write_archive(s.path("input.zip"), {{c.member, c.data}, {"data.txt", "fine"}}));
    std::string before = c.own_file ? s.read_file(c.own_file) : "";
    ASSERT_TRUE(s.start());
    long code = s.wait_exit(60);
    ASSERT_NE(SCENARIO::NO_EXIT, code);
    EXPECT_EQ(1, code) << all_lines(s);
    std::string lines = all_lines(s);
    EXPECT_TRUE(has(lines, std::string("refusing member \"") + c.member +
                               "\": the name of a file the job relies on")) << lines;
    EXPECT_TRUE(has(lines, "tarvo_unzip() error: 1")) << lines;
    EXPECT_EQ("fine", s.read_file("data.txt"));
    if (c.own_file) EXPECT_EQ(before, s.read_file(c.own_file));
    EXPECT_TRUE(s.exists("input.zip")) << "kept: the next start refuses it again";
    for (const char* absent : {"results.zip", "tarvo_finish_called", "wrapper_checkpoint.txt",
                               "owned.txt", "result.txt", "tarvo_lockfile", "dbghelp.dll",
                               "initial_file_list_temp"}) {
      EXPECT_FALSE(s.exists(absent)) << absent;
    }
    DWORD attributes = GetFileAttributesA(s.path("stderr.txt").c_str());
    EXPECT_TRUE(attributes == INVALID_FILE_ATTRIBUTES ||
                !(attributes & FILE_ATTRIBUTE_DIRECTORY));
  }
}

// The same job with a harmless input runs to its end: the refusals above are the names'.
TEST(Attack, AnInputNamingNoControlFileUnpacksAndTheJobFinishes) {
  SCENARIO s;
  prepare_job(s);
  ASSERT_TRUE(write_archive(s.path("input.zip"), {{"data.txt", "fine"}, {"sub/job.xml", "x"},
                                                  {"my result.dat", "shipped"}}));
  ASSERT_TRUE(s.start());
  ASSERT_EQ(0, s.wait_exit(60)) << all_lines(s);
  EXPECT_EQ("fine", s.read_file("data.txt"));
  EXPECT_EQ("x", s.read_file("sub\\job.xml"));
  EXPECT_TRUE(s.exists("tarvo_finish_called"));
  bool ok = false;
  auto members = zip_members(s.path("results.zip"), ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(1u, members.size()) << "the shipped \"my result.dat\" is no output";
  std::string result = members["result.txt"];
  result.erase(std::remove(result.begin(), result.end(), '\r'), result.end());  // text mode
  EXPECT_EQ("computed\n", result);
}

// A short (8.3) name reaches the long-named file it stands for: planted under the short name
// of init_data.xml, a member would replace the client's file.
TEST(Attack, AShortNameOfAControlFileIsRefused) {
  SCENARIO s;
  prepare_job(s);
  char short_path[MAX_PATH];
  DWORD n = GetShortPathNameA(s.path("init_data.xml").c_str(), short_path, sizeof short_path);
  ASSERT_GT(n, 0u);
  std::string short_name = short_path;
  short_name = short_name.substr(short_name.find_last_of('\\') + 1);
  if (short_name == "init_data.xml") GTEST_SKIP() << "this system gives no short names";
  std::string before = s.read_file("init_data.xml");
  ASSERT_TRUE(write_archive(s.path("input.zip"), {{short_name, "<app_init_data/>\n"}}));
  ASSERT_TRUE(s.start());
  ASSERT_EQ(1, s.wait_exit(60)) << all_lines(s);
  EXPECT_TRUE(has(all_lines(s), "refusing member \"" + short_name + "\"")) << all_lines(s);
  EXPECT_EQ(before, s.read_file("init_data.xml"));
}

// " result.txt" beside the task's result.txt: refused, so it can neither be packed as the
// result nor hide the real one.
TEST(Attack, ALeadingSpaceTwinOfTheResultIsRefused) {
  SCENARIO s;
  prepare_job(s);
  ASSERT_TRUE(write_archive(s.path("input.zip"), {{" result.txt", "forged\n"},
                                                  {"data.txt", "fine"}}));
  ASSERT_TRUE(s.start());
  ASSERT_EQ(1, s.wait_exit(60)) << all_lines(s);
  std::string lines = all_lines(s);
  EXPECT_TRUE(has(lines, "refusing member \" result.txt\": component beginning with a space"))
      << lines;
  EXPECT_FALSE(s.exists(" result.txt"));
  EXPECT_FALSE(s.exists("results.zip"));
}

// Sets the job's disk bound in the init data the slot was prepared with.
void set_disk_bound(SCENARIO& s, const char* bound) {
  std::string text = s.read_file("init_data.xml");
  const std::string tag = "<rsc_disk_bound>";
  size_t at = text.find(tag);
  ASSERT_NE(std::string::npos, at);
  size_t end = text.find('<', at + tag.size());
  text.replace(at + tag.size(), end - at - tag.size(), bound);
  s.write_file("init_data.xml", text);
}

// With a disk bound of 100 kB, an input declaring 2 MB is refused before anything is written,
// and one whose member holds more than it declares cannot get around the bound.
TEST(Attack, InputsAreHeldToTheJobsDiskBound) {
  struct { MEMBER member; const char* line; const char* code; } cases[] = {
      {{"big.bin", std::string(2 << 20, 'b')},
       "the members need 2097152 bytes, more than the job's disk bound of 100000 bytes",
       "tarvo_unzip() error: 12"},
      {{"big.bin", std::string(2 << 20, 'b'), 50}, "big.bin: data longer than its recorded size",
       "tarvo_unzip() error: 2"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.line);
    SCENARIO s;
    prepare_job(s);
    set_disk_bound(s, "100000.000000");
    ASSERT_TRUE(write_archive(s.path("input.zip"), {c.member}));
    ASSERT_TRUE(s.start());
    ASSERT_EQ(1, s.wait_exit(60)) << all_lines(s);
    std::string lines = all_lines(s);
    EXPECT_TRUE(has(lines, c.line)) << lines;
    EXPECT_TRUE(has(lines, c.code)) << lines;
    EXPECT_FALSE(s.exists("big.bin"));
  }
}

// Directories by their MS-DOS attribute alone, as Windows tools write them, unpack as
// directories and the job runs; a file that other members need as a directory is a name clash,
// reported as one and never as a full disk.
TEST(Attack, DirectoryEntriesWithoutSlashAndNameClashes) {
  const uint16_t DOS = 0x0014;
  {
    SCENARIO s;
    prepare_job(s);
    ASSERT_TRUE(write_archive(s.path("input.zip"),
                              {{"def", "", UINT64_MAX, DOS, 0x10},
                               {"def/foo", "foo\n", UINT64_MAX, DOS, 0x20},
                               {"jkl/bar", "bar\n", UINT64_MAX, DOS, 0x20},
                               {"jkl", "", UINT64_MAX, DOS, 0x10}}));
    ASSERT_TRUE(s.start());
    ASSERT_EQ(0, s.wait_exit(60)) << all_lines(s);
    EXPECT_EQ("foo\n", s.read_file("def\\foo"));
    EXPECT_EQ("bar\n", s.read_file("jkl\\bar"));
  }
  SCENARIO s;
  prepare_job(s);
  ASSERT_TRUE(write_archive(s.path("input.zip"), {{"a", "file a"}, {"a/b.txt", "b"}}));
  ASSERT_TRUE(s.start());
  ASSERT_EQ(1, s.wait_exit(60)) << all_lines(s);
  std::string lines = all_lines(s);
  EXPECT_TRUE(has(lines, "\"a\": name clash")) << lines;
  EXPECT_TRUE(has(lines, "tarvo_unzip() error: 13")) << lines;
  EXPECT_FALSE(has(lines, "error: 50")) << lines;
  EXPECT_EQ("b", s.read_file("a\\b.txt"));
}

}  // namespace
