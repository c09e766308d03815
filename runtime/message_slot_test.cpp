#include "runtime/message_slot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(MessageSlot, LongestMessageArrivesWholeLongerOnesAreCut) {
  struct { size_t length; size_t arrives; } cases[] = {{0, 0}, {1022, 1022}, {1023, 1022}, {3000, 1022}};
  for (auto c : cases) {
    MESSAGE_SLOT slot;
    memset(&slot, 0, sizeof(slot));
    std::string text(c.length, 'x');
    ASSERT_TRUE(slot.send(text.c_str()));
    char buf[SLOT_SIZE];
    ASSERT_TRUE(slot.receive(buf));
    EXPECT_EQ(std::string(buf), text.substr(0, c.arrives)) << c.length;
    EXPECT_EQ(slot.full, 0);
  }
}

TEST(MessageSlot, SecondSendBeforeReadIsRefusedAndFirstMessageKept) {
  MESSAGE_SLOT slot;
  memset(&slot, 0, sizeof(slot));
  ASSERT_TRUE(slot.send("first"));
  EXPECT_FALSE(slot.send("second"));
  char buf[SLOT_SIZE];
  ASSERT_TRUE(slot.receive(buf));
  EXPECT_STREQ(buf, "first");
  EXPECT_TRUE(slot.send("third"));
}

TEST(MessageSlot, EmptySlotLeavesBufferUntouched) {
  MESSAGE_SLOT slot;
  memset(&slot, 0, sizeof(slot));
  strcpy(slot.text, "stale text of an old message");
  char buf[SLOT_SIZE];
  strcpy(buf, "caller's");
  EXPECT_FALSE(slot.receive(buf));
  EXPECT_STREQ(buf, "caller's");
}

TEST(MessageSlot, PeerTextWithoutTerminatorStaysInsideTheSlot) {
  SHARED_AREA area;
  area.clear_all();
  // A writer that ignores the protocol fills the last slot to its end with no terminator.
  memset(area.trickle_to_app.text, 'y', sizeof(area.trickle_to_app.text));
  area.trickle_to_app.full = 1;
  char buf[SLOT_SIZE];
  ASSERT_TRUE(area.trickle_to_app.receive(buf));
  EXPECT_EQ(strlen(buf), 1022u);
}

TEST(MessageSlot, OverwriteReplacesUnreadMessage) {
  MESSAGE_SLOT slot;
  memset(&slot, 0, sizeof(slot));
  slot.send("old");
  slot.send_overwrite("new");
  char buf[SLOT_SIZE];
  ASSERT_TRUE(slot.receive(buf));
  EXPECT_STREQ(buf, "new");
}

TEST(SharedArea, SlotsSitAtTheirWireOffsets) {
  SHARED_AREA area;
  area.clear_all();
  const char* base = reinterpret_cast<const char*>(&area);
  MESSAGE_SLOT* slots[] = {&area.control_to_app,   &area.control_from_app, &area.graphics_to_app,
                           &area.graphics_from_app, &area.heartbeat_to_app, &area.status_from_app,
                           &area.trickle_from_app,  &area.trickle_to_app};
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(reinterpret_cast<const char*>(slots[i]) - base, i * 1024) << i;
  }
  area.status_from_app.send("x");
  EXPECT_EQ(base[5120], 1);
  EXPECT_EQ(base[5121], 'x');
}
