// The block the client shares with the application: eight one-way slots of 1024 bytes, each
// holding at most one message. The full flag is the whole protocol between the two processes:
// a writer fills the text before it raises the flag, a reader copies the text out before it
// lowers it.
#pragma once

enum { SLOT_SIZE = 1024, SLOT_TEXT_SIZE = SLOT_SIZE - 1, SHARED_AREA_SIZE = 8 * SLOT_SIZE };

struct MESSAGE_SLOT {
  volatile char full;  // 0 empty, 1 a message waits for its reader
  char text[SLOT_TEXT_SIZE];

  // false (nothing written) while the previous message is unread; texts longer than 1022
  // characters are cut.
  bool send(const char* message);
  // false and buffer untouched when empty; buffer holds at least 1023 bytes.
  bool receive(char* buffer);
  // Writes whatever the slot holds; for the creating side only.
  void send_overwrite(const char* message);
};

// Direction as seen from the application.
struct SHARED_AREA {
  MESSAGE_SLOT control_to_app;
  MESSAGE_SLOT control_from_app;
  MESSAGE_SLOT graphics_to_app;
  MESSAGE_SLOT graphics_from_app;
  MESSAGE_SLOT heartbeat_to_app;
  MESSAGE_SLOT status_from_app;
  MESSAGE_SLOT trickle_from_app;
  MESSAGE_SLOT trickle_to_app;

  void clear_all();  // for the creating side
};

static_assert(sizeof(MESSAGE_SLOT) == SLOT_SIZE, "slot layout is the wire format");
static_assert(sizeof(SHARED_AREA) == SHARED_AREA_SIZE, "area layout is the wire format");
