/*
 * Exercises the slot protocol inside one process: send fills a slot and raises its flag, receive
 * copies the text out and lowers it. The single-threaded tests cover cutting, refusal, overwriting
 * and missing terminators, one test races two senders against a reader, and the last pins the byte
 * layout. Slots on the stack are zeroed first, because a random flag would look like a waiting
 * message.
 */
#include "runtime/message_slot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

TEST(MessageSlot, LongestMessageArrivesWholeLongerOnesAreCut) {
  // The text field has 1023 bytes including the terminator, so 1022 characters fit and a text of
  // 1023 loses its last one.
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
  // Receiving lowered the flag, so the slot accepts a message again.
  EXPECT_TRUE(slot.send("third"));
}

TEST(MessageSlot, EmptySlotLeavesBufferUntouched) {
  MESSAGE_SLOT slot;
  memset(&slot, 0, sizeof(slot));
  // Text without a raised flag is no message; the reader must go by the flag alone.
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
  // Raised by hand, since send would have added a terminator.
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

// The worker's report and the timer's update race for one slot: each message a sender was told
// went in arrives whole, and the reader gets exactly as many as were accepted.
TEST(MessageSlot, TwoSendersNeverShareTheSlot) {
  static SHARED_AREA area;
  area.clear_all();
  MESSAGE_SLOT& slot = area.status_from_app;
  // Equal lengths but different letters: a mixture of the two matches neither text.
  const std::string texts[2] = {std::string(1000, 'a'), std::string(1000, 'b')};
  std::atomic<bool> stop{false};
  std::atomic<int> accepted{0};
  auto sender = [&](int who) {
    while (!stop) {
      // Refused sends are simply retried and not counted.
      if (slot.send(texts[who].c_str())) accepted++;
    }
  };
  std::thread first(sender, 0), second(sender, 1);
  int received = 0, broken = 0;
  char buf[SLOT_SIZE];
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < end) {
    if (!slot.receive(buf)) continue;
    received++;
    if (buf != texts[0] && buf != texts[1]) broken++;
  }
  stop = true;
  first.join();
  second.join();
  // With both senders joined, at most one message can still be waiting; without this last read the
  // counts could differ by one.
  if (slot.receive(buf)) received++;
  // Guards against a pass in which hardly any messages were exchanged.
  EXPECT_GT(received, 100);
  EXPECT_EQ(broken, 0) << "two texts mixed in one message";
  EXPECT_EQ(accepted.load(), received) << "a message reported as sent was overwritten";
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
  // status_from_app is at index 5, so its flag is at 5 * 1024 = 5120 and its text starts one byte
  // later.
  EXPECT_EQ(base[5120], 1);
  EXPECT_EQ(base[5121], 'x');
}
