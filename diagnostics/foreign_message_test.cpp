#include "diagnostics/foreign_message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

FOREIGN_MESSAGE_TRACK fresh() {
  FOREIGN_MESSAGE_TRACK t;
  memset(&t, 0, sizeof t);
  return t;
}

// Sightings until the message is released; 0 if it never is within limit.
int sightings_until_release(FOREIGN_MESSAGE_TRACK& t, uint32_t pid, const char* text,
                            int limit = 20) {
  for (int n = 1; n <= limit; n++) {
    if (foreign_message_seen(&t, pid, text) == FOREIGN_RELEASE) return n;
  }
  return 0;
}

TEST(ForeignMessage, HandedOnFiveTimesThenReleasedAtTheSixthSighting) {
  FOREIGN_MESSAGE_TRACK t = fresh();
  EXPECT_EQ(sightings_until_release(t, 77, "hello\n"), 6);
  // Released and forgotten: the same message again starts a new count.
  EXPECT_EQ(sightings_until_release(t, 77, "hello\n"), 6);
}

TEST(ForeignMessage, ADifferentMessageOrWriterResetsTheCount) {
  struct CASE {
    uint32_t pid;
    const char* text;
  };
  const CASE others[] = {{77, "other text\n"}, {78, "hello\n"}};
  for (const CASE& other : others) {
    FOREIGN_MESSAGE_TRACK t = fresh();
    for (int i = 0; i < 4; i++) ASSERT_EQ(foreign_message_seen(&t, 77, "hello\n"), FOREIGN_HAND_ON);
    ASSERT_EQ(foreign_message_seen(&t, other.pid, other.text), FOREIGN_HAND_ON);
    // The first message comes back: it counts from the start again.
    EXPECT_EQ(sightings_until_release(t, 77, "hello\n"), 6) << other.pid << other.text;
  }
}

TEST(ForeignMessage, LongestTextIsComparedWhole) {
  std::string a(FOREIGN_TEXT_SIZE - 1, 'x'), b = a;
  b.back() = 'y';  // differs only in the very last character that fits
  FOREIGN_MESSAGE_TRACK t = fresh();
  for (int i = 0; i < 6; i++) {  // b, a, b, a, b, a
    ASSERT_EQ(foreign_message_seen(&t, 9, i % 2 ? a.c_str() : b.c_str()), FOREIGN_HAND_ON) << i;
  }
  EXPECT_EQ(sightings_until_release(t, 9, a.c_str()), 5);  // one sighting of a already counted
}

}  // namespace
