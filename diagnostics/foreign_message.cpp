/*
 * Counts sightings in a row: repeats is 0 at the first and 5 at the sixth, which clears the track
 * and returns FOREIGN_RELEASE.
 */
#include "diagnostics/foreign_message.h"

#include <cstring>

#include "util/str_util.h"

FOREIGN_VERDICT foreign_message_seen(FOREIGN_MESSAGE_TRACK* t, uint32_t pid, const char* text) {
  if (pid == t->pid && strncmp(text, t->text, sizeof t->text - 1) == 0) {
    t->repeats++;
  } else {
    t->pid = pid;
    strlcpy(t->text, text, sizeof t->text);
    t->repeats = 0;
  }
  if (t->repeats <= 4) return FOREIGN_HAND_ON;
  t->pid = 0;
  t->text[0] = 0;
  t->repeats = 0;
  return FOREIGN_RELEASE;
}
