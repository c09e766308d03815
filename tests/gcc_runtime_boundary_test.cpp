// Calls from our code into GCC's C++ runtime where the runtime in turn calls a function that
// takes an empty class by value (an iterator tag) and that our code has its own copy of. The two
// compilers pass such a class differently: were the runtime not built with its copies renamed,
// the linker would keep ours for both, and the runtime's call would leave its stack four bytes
// off and crash on return.
#include <gtest/gtest.h>

#include <string>

// Our copy, emitted here whatever the optimiser inlines elsewhere; the linker takes it
// before the runtime's.
template void std::string::_M_construct<const char*>(const char*, const char*,
                                                     std::forward_iterator_tag);

namespace {

// Through a pointer, so the call reaches the runtime's compiled code instead of an inlined copy.
std::string (std::string::*volatile substr)(std::string::size_type, std::string::size_type)
    const = &std::string::substr;

TEST(GccRuntimeBoundary, RuntimeCodeThatBuildsAStringWithAnIteratorTagReturnsIt) {
  const std::string text("boundary");
  struct {
    std::string got, expected;
  } cases[] = {
      {(text.*substr)(2, 4), "unda"},
      {(text.*substr)(0, std::string::npos), "boundary"},
      {(text.*substr)(8, 1), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

}  // namespace
