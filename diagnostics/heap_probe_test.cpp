#include "diagnostics/heap_probe.h"

#include <gtest/gtest.h>

namespace {

struct HeapProbe : ::testing::Test {
  HANDLE quit = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  void SetUp() override { ASSERT_EQ(heap_probe_start(quit), 0); }
  void TearDown() override {
    SetEvent(quit);
    heap_probe_stop();
    CloseHandle(quit);
  }
};

// Asks with the heap held by this thread; no allocation happens while it is held.
bool free_while_held(DWORD wait_ms) {
  HANDLE heap = GetProcessHeap();
  if (!HeapLock(heap)) return true;
  bool free = heap_probe_free(wait_ms);
  HeapUnlock(heap);
  return free;
}

}  // namespace

TEST_F(HeapProbe, HeldHeapIsReportedAndFreeHeapIsNot) {
  EXPECT_TRUE(heap_probe_free(5000));
  EXPECT_FALSE(free_while_held(200));
  EXPECT_TRUE(heap_probe_free(5000));
}

// The answer to a request given up on arrives later, while nobody waits: it must not be
// taken as the answer to the next request, made while the heap is held again.
TEST_F(HeapProbe, LateAnswerDoesNotAnswerALaterRequest) {
  for (int round = 0; round < 3; round++) {
    EXPECT_FALSE(free_while_held(200)) << "round " << round;
    // Time for the late answer to come in; the mended probe is right however long this is.
    Sleep(300);
    EXPECT_FALSE(free_while_held(200)) << "round " << round;
    EXPECT_TRUE(heap_probe_free(5000)) << "round " << round;
  }
}
