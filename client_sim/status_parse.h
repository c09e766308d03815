// What the application tells the client in its status and trickle slots, taken apart.
#pragma once

// One status message. A field absent from the message keeps has_* false.
struct APP_STATUS {
  bool has_cpu;
  bool has_checkpoint_cpu;
  bool has_fraction;
  double current_cpu_time;
  double checkpoint_cpu_time;
  double fraction_done;
  int other_pid;        // 0 when absent
  double bytes_sent;    // 0 when absent
  double bytes_received;
  bool want_network;
};

// 0, or -112 when the text carries neither CPU time nor fraction done.
int parse_status_message(const char* text, APP_STATUS& status);

struct TRICKLE_NOTICE {
  bool new_trickle_up;
  bool new_upload_file;
};
// 0, or -112 when the text holds neither notice.
int parse_trickle_notice(const char* text, TRICKLE_NOTICE& notice);
