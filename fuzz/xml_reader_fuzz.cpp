// The pull reader over arbitrary documents: every tag is handed to one of the typed readers
// or skipped, the way the parsers of the system walk their files. The reader must stay inside
// its buffers whatever the input, and every value it hands back must be terminated.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "util/xml_reader.h"

namespace {

void walk(XML_READER& xp, size_t small) {
  char attrs[64];
  // Each item consumes input, so the loop ends; the bound guards against a reader that stalls.
  for (int items = 0; items < 200000; items++) {
    if (xp.next_tag(attrs, (int)(small % sizeof attrs) + 1)) return;
    FUZZ_CHECK(strlen(xp.parsed_tag) < sizeof xp.parsed_tag);
    if (!xp.is_tag) continue;
    std::string tag = xp.parsed_tag;
    if (tag.empty() || tag[0] == '/') continue;
    char buf[40];
    std::string s;
    int i;
    double d;
    uint64_t u;
    bool b;
    switch (tag.size() % 8) {
      case 0:
        if (xp.read_str(tag.c_str(), buf, (int)(small % sizeof buf) + 1))
          FUZZ_CHECK(strlen(buf) <= small % sizeof buf);
        break;
      case 1:
        if (xp.read_string(tag.c_str(), s)) FUZZ_CHECK(s.size() == strlen(s.c_str()));
        break;
      case 2: xp.read_int(tag.c_str(), i); break;
      case 3: xp.read_double(tag.c_str(), d); break;
      case 4: xp.read_uint64(tag.c_str(), u); break;
      case 5: xp.read_bool(tag.c_str(), b); break;
      case 6: xp.skip_element(tag.c_str(), false, "fuzz"); break;
      default: xp.skip_element(false, "fuzz"); break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte picks the buffer sizes; the rest is the document, read once from memory
  // and once through a stdio stream (the two sources take different paths).
  if (size == 0) return 0;
  size_t small = data[0];
  std::string text = as_text(data + 1, size - 1);
  {
    CHAR_SOURCE src;
    src.attach_text(text.c_str());
    XML_READER xp(&src);
    if ((small & 1) && !xp.expect_root("job_desc")) return 0;
    walk(xp, small);
  }
  if (FILE* f = open_memory(data + 1, size - 1)) {
    CHAR_SOURCE src;
    src.attach_file(f);
    XML_READER xp(&src);
    walk(xp, small >> 1);
    fclose(f);
  }
  return 0;
}
