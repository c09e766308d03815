#include "host_records/url.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/error_codes.h"
#include "util/str_util.h"

namespace {

bool is_ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Value of one hex digit; other characters give whatever the formula makes of them.
int hex_value(unsigned char c) {
  return c >= 'A' ? ((c & 0xdf) - 'A') + 10 : c - '0';
}

}  // namespace

void parse_url(const char* url, PARSED_URL& parts) {
  static const struct { const char* prefix; int protocol; } schemes[] = {
      {"http://", URL_PROTOCOL_HTTP}, {"https://", URL_PROTOCOL_HTTPS},
      {"socks://", URL_PROTOCOL_SOCKS}};
  parts.protocol = URL_PROTOCOL_OTHER;
  for (const auto& s : schemes) {
    size_t n = strlen(s.prefix);
    if (!strncmp(url, s.prefix, n)) {
      parts.protocol = s.protocol;
      url += n;
      break;
    }
  }
  char buf[256];
  strlcpy(buf, url, sizeof buf);
  parts.user[0] = 0;
  parts.passwd[0] = 0;
  char* rest = buf;
  char* at = strchr(rest, '@');
  if (at) {
    *at = 0;
    char* colon = strchr(rest, ':');
    if (colon) {
      *colon = 0;
      strlcpy(parts.passwd, colon + 1, sizeof parts.passwd);
    }
    strlcpy(parts.user, rest, sizeof parts.user);
    rest = at + 1;
  }
  char* slash = strchr(rest, '/');
  if (slash) {
    strlcpy(parts.file, slash + 1, sizeof parts.file);
    *slash = 0;
  } else {
    parts.file[0] = 0;
  }
  char* colon = strchr(rest, ':');
  if (colon) {
    parts.port = atoi(colon + 1);
    *colon = 0;
  } else {
    parts.port = parts.protocol == URL_PROTOCOL_HTTPS ? 443 : 80;
  }
  strlcpy(parts.host, rest, sizeof parts.host);
}

void normalize_project_url(char* url, int size) {
  if (size <= 0) return;
  char buf[1024];
  const char* sep = strstr(url, "://");
  bool https = sep && sep - url == 5;
  strlcpy(buf, sep ? sep + 3 : url, sizeof buf);
  char* p;
  while ((p = strstr(buf, "//")) != nullptr) memmove(p, p + 1, strlen(p + 1) + 1);
  size_t n = strlen(buf);
  if ((n == 0 || buf[n - 1] != '/') && n < sizeof buf - 2) strlcat(buf, "/", sizeof buf);
  snprintf(url, size, "http%s://%s", https ? "s" : "", buf);
}

void normalize_project_url(std::string& url) {
  char buf[1024];
  strlcpy(buf, url.c_str(), sizeof buf);
  normalize_project_url(buf, sizeof buf);
  url = buf;
}

bool is_valid_project_url(const char* url) {
  const char* rest;
  if (!strncmp(url, "http://", 7)) {
    rest = url + 7;
  } else if (!strncmp(url, "https://", 8)) {
    rest = url + 8;
  } else {
    return false;
  }
  const char* dot = strchr(rest, '.');
  if (!dot || dot == rest) return false;
  const char* slash = strchr(dot, '/');
  if (!slash || slash == dot + 1) return false;
  return url[strlen(url) - 1] == '/';
}

void url_escape(const char* in, char* out, int size) {
  static const char digits[] = "0123456789ABCDEF";
  if (size <= 0) return;
  int y = 0;
  for (const unsigned char* p = (const unsigned char*)in; *p && y < size - 3; p++) {
    if (is_ascii_alnum(*p)) {
      out[y++] = (char)*p;
    } else {
      out[y++] = '%';
      out[y++] = digits[*p >> 4];
      out[y++] = digits[*p & 15];
    }
  }
  out[y] = 0;
}

std::string url_escape(const std::string& in) {
  char buf[1024];
  url_escape(in.c_str(), buf, sizeof buf);
  return buf;
}

void url_unescape(char* text, int size) {
  if (size <= 0) return;
  int x = 0, y = 0;
  while (text[x] && y < size - 1) {
    // A '%' needs two characters after it; one at the very end stays as it is.
    if (text[x] == '%' && text[x + 1] && text[x + 2]) {
      text[y++] = (char)(hex_value(text[x + 1]) * 16 + hex_value(text[x + 2]));
      x += 3;
    } else {
      text[y++] = text[x++];
    }
  }
  text[y] = 0;
}

std::string url_unescape(const std::string& in) {
  char buf[1024];
  strlcpy(buf, in.c_str(), sizeof buf);
  url_unescape(buf, sizeof buf);
  return buf;
}

int escape_project_url(const char* url, char* out, int size) {
  if (size <= 0) return ERR_BUFFER_OVERFLOW;
  const char* sep = strstr(url, "://");
  const unsigned char* p = (const unsigned char*)(sep ? sep + 3 : url);
  int n = 0;
  for (; *p && n < size - 1; p++) {
    bool keep = is_ascii_alnum(*p) || *p == '-' || *p == '.' || *p == '_';
    out[n++] = keep ? (char)*p : '_';
  }
  bool cut = *p != 0;
  if (n > 0 && out[n - 1] == '_') n--;
  out[n] = 0;
  return cut ? ERR_BUFFER_OVERFLOW : 0;
}

int url_to_project_dir(const char* url, char* dir, int size) {
  char escaped[256];
  int rc = escape_project_url(url, escaped, sizeof escaped);
  if (size <= 0) return ERR_BUFFER_OVERFLOW;
  if (snprintf(dir, size, "%s/%s", "projects", escaped) >= size) rc = ERR_BUFFER_OVERFLOW;
  return rc;
}
