// The finders over short messages in memory and the whole-element readers over a stream. The
// first line of the input is the tag or name looked for, the rest the text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_input.h"
#include "util/xml_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string all = as_text(data, size), name, text;
  split_first_line(all, name, text);
  std::string tag = "<" + name + ">";
  const char* t = text.c_str();

  int i;
  double d;
  bool b;
  std::string s;
  char buf[32];
  find_tag(t, tag.c_str());
  find_int(t, tag.c_str(), i);
  find_double(t, tag.c_str(), d);
  find_bool(t, name.c_str(), b);
  if (find_str(t, tag.c_str(), buf, (int)(name.size() % sizeof buf) + 1))
    FUZZ_CHECK(strlen(buf) <= name.size() % sizeof buf);
  find_string(t, tag.c_str(), s);
  memset(buf, 'x', sizeof buf);
  find_attr(t, name.c_str(), buf, (int)(text.size() % sizeof buf) + 1);
  FUZZ_CHECK(strlen(buf) <= text.size() % sizeof buf);

  const uint8_t* rest = data + size - text.size();
  if (FILE* f = open_memory(rest, text.size())) {
    char* out = nullptr;
    int rc = read_whole_element(f, name.c_str(), &out);
    FUZZ_CHECK(rc == 0 ? out != nullptr : out == nullptr);
    free(out);
    fclose(f);
  }
  std::string end_tag = "</" + name + ">";
  std::string contents;
  CHAR_SOURCE src;
  src.attach_text(t);
  copy_element_contents(src, end_tag.c_str(), contents);
  if (FILE* f = open_memory(rest, text.size())) {
    CHAR_SOURCE fsrc;
    fsrc.attach_file(f);
    copy_element_contents(fsrc, end_tag.c_str(), contents);
    fclose(f);
  }
  return 0;
}
