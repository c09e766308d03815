// What the debug-message monitor does with a message another process wrote for some other
// consumer: hand it on (set the data-ready event again) a few times, then free the buffer so a
// writer nobody listens to is not kept waiting for ever.
#pragma once

#include <cstdint>

constexpr int FOREIGN_TEXT_SIZE = 4092;  // the shared buffer less its process id

struct FOREIGN_MESSAGE_TRACK {  // the last foreign message seen, zeroed at the start
  uint32_t pid;
  char text[FOREIGN_TEXT_SIZE];
  int repeats;  // further sightings in a row of that same message
};

enum FOREIGN_VERDICT { FOREIGN_HAND_ON, FOREIGN_RELEASE };

// One sighting of (pid, text). The sixth sighting in a row of the same message releases it and
// forgets it; a different message starts the count again.
FOREIGN_VERDICT foreign_message_seen(FOREIGN_MESSAGE_TRACK* track, uint32_t pid,
                                     const char* text);
