// The small XML pull reader every document of the system goes through, and the substring
// finders used for short messages already in memory. Not a general XML parser: it hands the
// caller one item (a tag or a run of text) at a time and the caller's loop decides what it means.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class MFILE;

// Makes a stdio stream, an in-memory text, a fixed output buffer and an MFILE look alike.
// It never opens, closes or frees anything.
struct CHAR_SOURCE {
  MFILE* mfile = nullptr;
  char* out_buf = nullptr;
  int32_t out_len = 0;
  const char* in_text = nullptr;
  FILE* file = nullptr;
  const char* text_start = nullptr;  // unget_char never steps before it

  void attach_file(FILE* stream) { file = stream; }
  void attach_mfile(MFILE* m) { mfile = m; }
  void attach_text(const char* text) { in_text = text_start = text; }
  void attach_buffer(char* buf, int32_t len);

  int get_char();       // byte 0..255, or -1 at the end
  int unget_char(int c);
  // Like fgets for both kinds of source: an over-long line comes in pieces of len - 1 bytes, and
  // a last line without a newline is returned too. Null at the end.
  char* read_line(char* buf, int len);
  void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

enum XML_ITEM {
  XML_COMMENT = 1,
  XML_EOF = 2,
  XML_CDATA = 3,
  XML_TAG = 4,
  XML_TEXT = 5,
  XML_OVERFLOW = 6,
};

struct XML_READER {
  char parsed_tag[4096];
  bool is_tag;
  CHAR_SOURCE* source;

  explicit XML_READER(CHAR_SOURCE* src) : is_tag(false), source(src) { parsed_tag[0] = 0; }

  XML_ITEM scan_item(char* buf, int len, char* attr_buf, int attr_len);
  // true on failure (end of input or an item that did not fit)
  bool next_item(char* buf, int len, bool& is_tag_out, char* attr_buf = nullptr, int attr_len = 0);
  // true on failure; parsed_tag is cut to 246 characters
  bool next_tag(char* attr_buf = nullptr, int attr_len = 0);
  bool tag_is(const char* name) const;
  bool expect_root(const char* name);

  // Each returns false at once, consuming nothing, when parsed_tag is not this element's start.
  bool read_str(const char* tag, char* buf, int len);
  bool read_string(const char* tag, std::string& text);
  bool read_int(const char* tag, int& x);
  bool read_double(const char* tag, double& x);
  bool read_uint64(const char* tag, uint64_t& x);
  bool read_bool(const char* tag, bool& b);

  void skip_element(const char* tag, bool verbose, const char* where);
  void skip_element(bool verbose, const char* where);

 private:
  XML_ITEM scan_tag(char* buf, int len, char* attr_buf, int attr_len);
  XML_ITEM skip_comment();
  XML_ITEM read_cdata(char* buf, int room);
  bool read_text_value(const char* tag, char* buf, int len);
  template <class T, class CONVERT>
  bool read_number(const char* tag, T& x, CONVERT convert);
  void skip_nested(const char* tag, const char* where, int depth);
};

// Text-buffer helpers: tags are given whole, with angle brackets, unless said otherwise.
bool find_tag(const char* text, const char* tag);
bool find_int(const char* text, const char* tag, int& x);
bool find_double(const char* text, const char* tag, double& x);
bool find_bool(const char* text, const char* name, bool& b);  // bare name
bool find_str(const char* text, const char* tag, char* buf, int len);
bool find_string(const char* text, const char* tag, std::string& s);
void find_attr(const char* text, const char* attr_name, char* buf, int len);

// After the line holding <name> was read: collects the element up to its end tag into a new
// heap string (*out, caller frees). 0, -101 or -112.
int read_whole_element(FILE* stream, const char* name, char** out);
// Copies lines up to the one containing end_tag. 0 or -112.
int copy_element_contents(CHAR_SOURCE& source, const char* end_tag, std::string& text);
