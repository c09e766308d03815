/*
 * Turns the tagged text of a status or trickle message into a struct by searching the whole text
 * for each tag separately, so the order of the tags doesn't matter and other tags are ignored.
 */
#include "client_sim/status_parse.h"

#include <cstring>

#include "util/error_codes.h"
#include "util/xml_reader.h"

int parse_status_message(const char* text, APP_STATUS& s) {
  memset(&s, 0, sizeof(s));
  s.has_cpu = find_double(text, "<current_cpu_time>", s.current_cpu_time);
  s.has_checkpoint_cpu = find_double(text, "<checkpoint_cpu_time>", s.checkpoint_cpu_time);
  s.has_fraction = find_double(text, "<fraction_done>", s.fraction_done);
  if (!find_int(text, "<other_pid>", s.other_pid)) s.other_pid = 0;
  if (!find_double(text, "<bytes_sent>", s.bytes_sent)) s.bytes_sent = 0;
  if (!find_double(text, "<bytes_received>", s.bytes_received)) s.bytes_received = 0;
  int want = 0;
  s.want_network = find_int(text, "<want_network>", want) && want != 0;
  // A checkpoint time alone isn't enough: without CPU time and fraction the message is refused,
  // though s has been filled by then.
  if (!s.has_cpu && !s.has_fraction) return ERR_XML_PARSE;
  return 0;
}

int parse_trickle_notice(const char* text, TRICKLE_NOTICE& n) {
  n.new_trickle_up = strstr(text, "<have_new_trickle_up/>") != nullptr;
  n.new_upload_file = strstr(text, "<have_new_upload_file/>") != nullptr;
  return n.new_trickle_up || n.new_upload_file ? 0 : ERR_XML_PARSE;
}
