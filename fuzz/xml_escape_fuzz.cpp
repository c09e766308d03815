// Escaping and unescaping of text values. Unescaping any text stays in place and only
// shortens it; escaping stays in its buffer; and for text made of bytes the writer keeps
// (everything but control bytes other than tab, line feed and carriage return), unescaping
// the escaped form gives the text back, or a prefix of it when the buffer cut the escaped form.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "util/xml_escape.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string text = as_text(data + 1, size - 1);

  std::vector<char> in_place(text.begin(), text.end());
  in_place.push_back(0);
  unescape_xml_text(in_place.data());
  FUZZ_CHECK(strlen(in_place.data()) <= text.size());

  std::string kept;
  for (unsigned char c : text)
    if (c >= 32 || c == '\t' || c == '\n' || c == '\r') kept += (char)c;

  // Room for every byte's longest form: nothing is cut.
  std::vector<char> out(kept.size() * 6 + 8);
  escape_xml_text(kept.c_str(), out.data(), (int)out.size());
  unescape_xml_text(out.data());
  FUZZ_CHECK(kept == out.data());

  // A buffer picked by the first byte: the escaped form is cut, never mid-entity.
  std::vector<char> cut(8 + data[0] % 64);
  escape_xml_text(kept.c_str(), cut.data(), (int)cut.size());
  FUZZ_CHECK(strlen(cut.data()) < cut.size());
  unescape_xml_text(cut.data());
  FUZZ_CHECK(kept.compare(0, strlen(cut.data()), cut.data()) == 0);
  return 0;
}
