/*
 * Runs both resolving functions on small files written to the working directory. The cases cover a
 * proper link, a link broken across lines, ordinary, empty and missing files, a null name and a
 * short buffer. Each TEMP_FILE lives as long as its test, so the file exists while it is being
 * resolved.
 */
#include "runtime/logical_names.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "util/error_codes.h"

#ifdef _WIN32
#include <process.h>
#define own_pid _getpid
#else
#include <unistd.h>
#define own_pid getpid
#endif

// A file in the test's working directory, unique to this process, removed afterwards.
struct TEMP_FILE {
  std::string name;
  TEMP_FILE(const char* tag, const std::string& content) {
    name = std::string("lnk_") + std::to_string(own_pid()) + "_" + tag;
    // Binary mode keeps each "\n" a single byte on Windows too.
    FILE* f = fopen(name.c_str(), "wb");
    fputs(content.c_str(), f);
    fclose(f);
  }
  ~TEMP_FILE() { remove(name.c_str()); }
};

TEST(LogicalNames, LinkOnFirstLineNamesThePhysicalFile) {
  TEMP_FILE link("a", "<soft_link>../../projects/host_p/input_7.dat</soft_link>\nrest\n");
  char path[1024];
  EXPECT_EQ(resolve_logical_name(link.name.c_str(), path, sizeof(path)), 0);
  EXPECT_STREQ(path, "../../projects/host_p/input_7.dat");
  std::string s;
  EXPECT_EQ(resolve_logical_name_str(link.name.c_str(), s), 0);
  EXPECT_EQ(s, "../../projects/host_p/input_7.dat");
}

TEST(LogicalNames, LinkTextIsTrimmedAndDecoded) {
  // The newline comes before the closing tag, so the first line holds an unfinished element and
  // the name stands for itself.
  TEMP_FILE link("b", "<soft_link>  dir/a&amp;b.txt \n</soft_link>\n");
  char path[1024];
  resolve_logical_name(link.name.c_str(), path, sizeof(path));
  // Only the first line counts and the value needs its closing "<" on it.
  EXPECT_EQ(std::string(path), link.name);
  TEMP_FILE link2("c", "<soft_link>  dir/a&amp;b.txt </soft_link>\n");
  resolve_logical_name(link2.name.c_str(), path, sizeof(path));
  EXPECT_STREQ(path, "dir/a&b.txt");
}

TEST(LogicalNames, OrdinaryFilesAndMissingNamesStandForThemselves) {
  // The link on the second line must be ignored, since just the first line is read.
  TEMP_FILE plain("d", "just data\n<soft_link>second/line</soft_link>\n");
  TEMP_FILE empty("e", "");
  for (const std::string& name : {plain.name, empty.name, std::string("no_such_file_here.xml")}) {
    char path[1024];
    EXPECT_EQ(resolve_logical_name(name.c_str(), path, sizeof(path)), 0);
    EXPECT_EQ(std::string(path), name);
    // The old content shows that the string is replaced even when no link is found.
    std::string s = "old";
    EXPECT_EQ(resolve_logical_name_str(name.c_str(), s), 0);
    EXPECT_EQ(s, name);
  }
}

TEST(LogicalNames, NullNameAndSmallBuffer) {
  char path[8] = "keep";
  std::string s;
  EXPECT_EQ(resolve_logical_name(nullptr, path, sizeof(path)), ERR_NULL);
  EXPECT_EQ(resolve_logical_name_str(nullptr, s), ERR_NULL);
  TEMP_FILE link("f", "<soft_link>a_rather_long_physical_name</soft_link>\n");
  char small[8];
  EXPECT_EQ(resolve_logical_name(link.name.c_str(), small, sizeof(small)), 0);
  // Eight bytes hold seven characters and the terminator, so the physical name is cut there.
  EXPECT_EQ(std::string(small).size(), 7u);
}
