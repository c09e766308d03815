// URL handling for proxy and project settings: splitting a URL into its parts, the canonical
// form of a project URL, percent escaping, and the directory name a project URL maps to.
#pragma once

#include <string>

enum {
  URL_PROTOCOL_OTHER = 0,
  URL_PROTOCOL_HTTP = 1,
  URL_PROTOCOL_HTTPS = 2,
  URL_PROTOCOL_SOCKS = 3,
};

struct PARSED_URL {
  int protocol;  // URL_PROTOCOL_*
  char user[256];
  char passwd[256];
  char host[256];
  int port;  // 443 for https, 80 otherwise, unless the URL names one
  char file[256];
};

// Fills every part; a URL longer than 255 characters is cut first.
void parse_url(const char* url, PARSED_URL& parts);

// "http[s]://" + the text after the scheme with "//" collapsed and a trailing slash; in place,
// bounded by size.
void normalize_project_url(char* url, int size);
void normalize_project_url(std::string& url);
bool is_valid_project_url(const char* url);

// Letters and digits stay, every other byte becomes %XX (upper-case hex). Cut so that out
// always holds a whole escape and the terminator.
void url_escape(const char* in, char* out, int size);
std::string url_escape(const std::string& in);
// %XX becomes the byte; in place, at most size - 1 characters kept.
void url_unescape(char* text, int size);
std::string url_unescape(const std::string& in);

// The URL after its scheme with everything but letters, digits, '-', '.' and '_' turned to
// '_', less one trailing '_'. Cut to fit out; returns 0, or -118 when it was cut.
int escape_project_url(const char* url, char* out, int size);
// "projects/" + escape_project_url; 0, or -118 when cut to fit dir.
int url_to_project_dir(const char* url, char* dir, int size);
