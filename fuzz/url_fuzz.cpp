// URL splitting, project-URL normalising, percent escaping and project-directory names over
// URLs from the input. Escaping then unescaping gives the text back, or a prefix of it when
// the escaped form was cut.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "host_records/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  int room = 1 + data[0] % 80;
  std::string url = as_text(data + 1, size - 1);

  PARSED_URL parts;
  parse_url(url.c_str(), parts);
  for (const char* field : {parts.user, parts.passwd, parts.host, parts.file})
    FUZZ_CHECK(strnlen(field, 256) < 256);
  FUZZ_CHECK(parts.protocol >= URL_PROTOCOL_OTHER && parts.protocol <= URL_PROTOCOL_SOCKS);

  std::vector<char> buf(url.begin(), url.end());
  buf.resize(std::max<size_t>(buf.size() + 1, (size_t)room), 0);
  normalize_project_url(buf.data(), (int)buf.size());
  FUZZ_CHECK(strnlen(buf.data(), buf.size()) < buf.size());
  std::string norm = url;
  normalize_project_url(norm);
  is_valid_project_url(url.c_str());
  is_valid_project_url(norm.c_str());

  // The string forms work through 1024-byte buffers: only short texts come back whole.
  std::string escaped = url_escape(url);
  if (url.size() * 3 < 1021) FUZZ_CHECK(url_unescape(escaped) == url);
  std::vector<char> cut(room);
  url_escape(url.c_str(), cut.data(), room);
  FUZZ_CHECK(strlen(cut.data()) < (size_t)room);
  std::string cut_back = url_unescape(std::string(cut.data()));
  FUZZ_CHECK(url.compare(0, cut_back.size(), cut_back) == 0);

  std::vector<char> unesc(url.begin(), url.end());
  unesc.push_back(0);
  url_unescape(unesc.data(), (int)unesc.size());
  FUZZ_CHECK(strlen(unesc.data()) <= url.size());

  std::vector<char> dir(room);
  int rc = escape_project_url(url.c_str(), dir.data(), room);
  FUZZ_CHECK((rc == 0 || rc == -118) && strlen(dir.data()) < (size_t)room);
  rc = url_to_project_dir(url.c_str(), dir.data(), room);
  FUZZ_CHECK((rc == 0 || rc == -118) && strlen(dir.data()) < (size_t)room);
  return 0;
}
