#include "platform/process.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(EnvironmentBlock, EachEntryEndsWithANulAndTheBlockWithAnother) {
  std::vector<char> b = environment_block({"A=1", "B=2"});
  EXPECT_EQ(std::string(b.begin(), b.end()), std::string("A=1\0B=2\0\0", 9));
  EXPECT_EQ(environment_block({}).size(), 1u);
  std::vector<char> utf8 = environment_block({"N=\xce\xa9"});
  EXPECT_EQ(std::string(utf8.begin(), utf8.end()), std::string("N=\xce\xa9\0\0", 6));
}

using ENTRIES = std::vector<std::string>;

TEST(TaskEnvironment, SystemRootAndWindirAreCarriedWhereTheListLacksThem) {
  struct {
    ENTRIES given;
    ENTRIES result;
  } cases[] = {
      {{}, {}},  // the caller's whole environment: nothing to add
      {{"A=1"}, {"A=1", "SystemRoot=C:\\W", "windir=C:\\W"}},
      {{"SystemRoot=D:\\X", "A=1"}, {"SystemRoot=D:\\X", "A=1", "windir=C:\\W"}},
      {{"SYSTEMROOT=D:\\X", "WinDir=E:\\Y"}, {"SYSTEMROOT=D:\\X", "WinDir=E:\\Y"}},
      {{"windir=E:\\Y"}, {"windir=E:\\Y", "SystemRoot=C:\\W"}},
      // Names that only begin like them, or a value that names them, are other variables.
      {{"SystemRootX=1", "A=windir=2"},
       {"SystemRootX=1", "A=windir=2", "SystemRoot=C:\\W", "windir=C:\\W"}},
      {{"SystemRoot="}, {"SystemRoot=", "windir=C:\\W"}},  // set empty on purpose: kept
  };
  for (const auto& c : cases) {
    EXPECT_EQ(with_system_root(c.given, "C:\\W"), c.result) << testing::PrintToString(c.given);
  }
  EXPECT_EQ(with_system_root({"A=1"}, ""), ENTRIES{"A=1"}) << "unknown: nothing invented";
}

TEST(InheritedHandles, OnlyTheStreamsEachOnce) {
  int a, b, c;
  SPAWN_DESC d;
  d.std_in = &a;
  d.std_out = &b;
  d.std_err = &b;  // one file for both
  EXPECT_TRUE(inherited_handles(d).empty()) << "without set_streams nothing is inherited";
  d.set_streams = true;
  EXPECT_EQ(inherited_handles(d), (std::vector<void*>{&a, &b}));
  d.std_in = nullptr;
  d.std_err = &c;
  EXPECT_EQ(inherited_handles(d), (std::vector<void*>{&b, &c}));
  d.std_out = nullptr;
  d.std_err = nullptr;
  EXPECT_TRUE(inherited_handles(d).empty());
}

TEST(CommandInterpreter, NativeOneUnderWow64) {
  EXPECT_EQ(command_interpreter_of(false, "C:\\Windows", "C:\\Windows\\system32"),
            "C:\\Windows\\system32\\cmd.exe");
  EXPECT_EQ(command_interpreter_of(true, "C:\\Windows", "C:\\Windows\\SysWOW64"),
            "C:\\Windows\\Sysnative\\cmd.exe");
}

}  // namespace
