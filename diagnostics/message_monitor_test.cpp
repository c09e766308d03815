// The debug-message monitor in this process, against writers and a second consumer played by the
// test through the system's shared-buffer protocol. The monitor hands on messages of other
// processes; these tests write such messages with a process id that is not their own.
#include "diagnostics/message_monitor.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

#include "diagnostics/test_apps/private_registry.h"
#include "diagnostics/thread_list.h"

namespace {

const DWORD foreign_pid = 0x7FFF0001;  // no process of this test has that id

class MessageMonitor : public ::testing::Test {
 protected:
  PRIVATE_REGISTRY registry{"monitor"};
  HANDLE ack = nullptr, ready = nullptr, map = nullptr;
  BYTE* buffer = nullptr;

  void SetUp() override {
    ASSERT_TRUE(registry.set_diagnostics_value("CaptureMessages", 1));
    ASSERT_TRUE(registry.override_key(HKEY_CURRENT_USER));
    ASSERT_EQ(diagnostics_init_thread_list(), 0);
    ASSERT_EQ(diagnostics_init_message_monitor(), 0);
    ack = OpenEventA(EVENT_ALL_ACCESS, FALSE, "DBWIN_BUFFER_READY");
    ready = OpenEventA(EVENT_ALL_ACCESS, FALSE, "DBWIN_DATA_READY");
    map = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "DBWIN_BUFFER");
    ASSERT_TRUE(ack && ready && map) << "the monitor made no protocol objects";
    buffer = (BYTE*)MapViewOfFile(map, FILE_MAP_ALL_ACCESS, 0, 0, 4096);
    ASSERT_NE(buffer, nullptr);
  }
  void TearDown() override {
    if (buffer) UnmapViewOfFile(buffer);
    for (HANDLE h : {ack, ready, map}) {
      if (h) CloseHandle(h);
    }
    diagnostics_finish_message_monitor();
    diagnostics_finish_thread_list();
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
  }
  // A writer's turn: wait until the buffer is free, fill it, signal it.
  void write_foreign(const char* text) {
    ASSERT_EQ(WaitForSingleObject(ack, 5000), WAIT_OBJECT_0) << "buffer never freed";
    Sleep(50);  // let the monitor reach its wait, so that it (not this test) takes the signal
    put_text(text);
    SetEvent(ready);
  }
  void put_text(const char* text) {
    memcpy(buffer, &foreign_pid, 4);
    strncpy((char*)buffer + 4, text, 4091);
  }
};

TEST_F(MessageMonitor, ForeignMessageIsHandedOnToAnotherConsumer) {
  write_foreign("for the other consumer\n");
  // This test now plays the other consumer: the monitor signals the message again for it.
  ASSERT_EQ(WaitForSingleObject(ready, 2000), WAIT_OBJECT_0);
  EXPECT_STREQ((const char*)buffer + 4, "for the other consumer\n");
  SetEvent(ack);  // consumed: the next writer may go
  // The monitor is still there for the next writer.
  write_foreign("second\n");
  EXPECT_EQ(WaitForSingleObject(ready, 2000), WAIT_OBJECT_0);
  SetEvent(ack);
}

TEST_F(MessageMonitor, ForeignMessageNobodyTakesIsReleasedAfterFiveHandOns) {
  write_foreign("nobody listens\n");
  DWORD start = GetTickCount();
  ASSERT_EQ(WaitForSingleObject(ack, 5000), WAIT_OBJECT_0) << "writer kept waiting";
  DWORD elapsed = GetTickCount() - start;
  // Five hand-ons 100 ms apart before the release; an immediate release would take ~0 ms.
  EXPECT_GE(elapsed, 450u);
  SetEvent(ack);  // give back the free buffer this test just took
}

TEST_F(MessageMonitor, ADifferentForeignMessageStartsTheCountAgain) {
  write_foreign("first text\n");
  DWORD start = GetTickCount();
  Sleep(250);  // two or three hand-ons of the first text
  put_text("replaced text\n");
  ASSERT_EQ(WaitForSingleObject(ack, 5000), WAIT_OBJECT_0) << "writer kept waiting";
  DWORD elapsed = GetTickCount() - start;
  // The new text gets its own five hand-ons: ~800 ms in all, against ~500 without the reset.
  EXPECT_GE(elapsed, 700u);
  SetEvent(ack);
}

TEST(MessageMonitorOff, WithoutTheRegistryRequestNoProtocolObjectIsMade) {
  PRIVATE_REGISTRY registry("off");
  ASSERT_TRUE(registry.override_key(HKEY_CURRENT_USER));  // value missing: reads as 0
  ASSERT_EQ(diagnostics_init_thread_list(), 0);
  EXPECT_EQ(diagnostics_init_message_monitor(), 50);
  HANDLE map = OpenFileMappingA(FILE_MAP_READ, FALSE, "DBWIN_BUFFER");
  EXPECT_EQ(map, nullptr);
  if (map) CloseHandle(map);
  diagnostics_finish_message_monitor();
  diagnostics_finish_thread_list();
  RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
}

}  // namespace
