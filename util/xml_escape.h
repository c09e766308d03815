// Escaping of text values for the XML the system writes, and decoding of the entities its
// reader understands. The two are not exact inverses.
#pragma once

// Writes the escaped form of in into out (out_len bytes); always terminated, cut silently
// (never mid-entity) near the end of out. out_len must be at least 8.
void escape_xml_text(const char* in, char* out, int out_len);
// Decodes &lt; &gt; &quot; &apos; &amp; and &#N; in place; the text only gets shorter.
void unescape_xml_text(char* text);
