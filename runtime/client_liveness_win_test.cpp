// The application ends by itself when its client goes away: by the client's process id, or by
// missing heartbeats when no id is known.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "runtime/test_app/client_harness.h"

TEST(ClientLiveness, EndedClientProcessIsNoticedWithinTenSeconds) {
  unsigned long fake_client = start_detached_app("sleep 120");
  ASSERT_NE(fake_client, 0u);
  TEST_CLIENT client;
  INIT_SETTINGS s;
  s.client_pid = static_cast<int>(fake_client);
  ASSERT_TRUE(client.prepare(s));
  ASSERT_TRUE(client.start("startup mark started sleep 60"));
  ASSERT_TRUE(client.wait_file("started", 10)) << client.log();
  EXPECT_EQ(client.wait_exit(11), TEST_CLIENT::NO_EXIT) << "no heartbeat is needed: " << client.log();
  ASSERT_TRUE(terminate_pid(fake_client));
  DWORD t0 = GetTickCount();
  EXPECT_EQ(client.wait_exit(15), 0);
  EXPECT_LE(GetTickCount() - t0, 11000u);
  std::string log = client.log();
  size_t gone = log.find("): TARVO client no longer exists - exiting\n");
  size_t dead = log.find("): timer handler: client dead, exiting\n");
  ASSERT_NE(gone, std::string::npos) << log;
  ASSERT_NE(dead, std::string::npos) << log;
  EXPECT_LT(gone, dead);
  // Written past the stream, with the stream's own line ends.
  EXPECT_NE(client.read("stderr.txt").find("): timer handler: client dead, exiting\r\n"),
            std::string::npos);
  EXPECT_FALSE(client.exists("tarvo_lockfile"));
}

// A client this account may not open (a service, another user) is there all the same: its
// heartbeats decide, not the refused open.
TEST(ClientLiveness, ClientThatRefusesTheOpenIsJudgedByItsHeartbeats) {
  void* fake_client_handle = nullptr;
  unsigned long fake_client = start_unopenable_app("sleep 120", fake_client_handle);
  ASSERT_NE(fake_client, 0u);
  for (DWORD access : {DWORD(PROCESS_QUERY_INFORMATION),
                       DWORD(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION)}) {
    HANDLE probe = OpenProcess(access, FALSE, fake_client);
    EXPECT_EQ(probe, nullptr) << "the stand-in client can be opened: the test shows nothing";
    if (probe) CloseHandle(probe);
  }
  TEST_CLIENT client;
  INIT_SETTINGS s;
  s.client_pid = static_cast<int>(fake_client);
  ASSERT_TRUE(client.prepare(s));
  ASSERT_TRUE(client.start("startup mark started sleep 90"));
  ASSERT_TRUE(client.wait_file("started", 10)) << client.log();
  // Past the first process check at 10 s, kept alive by heartbeats alone.
  for (int i = 0; i < 15; i++) {
    client.send(client.area->heartbeat_to_app, "<heartbeat/>");
    sleep_seconds(1);
  }
  EXPECT_TRUE(client.running()) << client.log();
  DWORD last_beat = GetTickCount();
  EXPECT_EQ(client.wait_exit(45), 0);
  EXPECT_GE(GetTickCount() - last_beat, 29000u);
  std::string log = client.log();
  EXPECT_NE(log.find("): No heartbeat from client for 30 sec - exiting\n"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("TARVO client no longer exists"), std::string::npos) << log;
  TerminateProcess(fake_client_handle, 1);
  CloseHandle(fake_client_handle);
}

TEST(ClientLiveness, MissingHeartbeatsEndApplicationAfterThirtySeconds) {
  TEST_CLIENT client;
  INIT_SETTINGS s;
  s.client_pid = 0;
  ASSERT_TRUE(client.prepare(s));
  ASSERT_TRUE(client.start("startup mark started sleep 90"));
  ASSERT_TRUE(client.wait_file("started", 10)) << client.log();
  DWORD t0 = GetTickCount();
  // Heartbeats for 10 seconds keep it alive past the first deadline's reach.
  for (int i = 0; i < 10; i++) {
    client.send(client.area->heartbeat_to_app, "<heartbeat/>");
    sleep_seconds(1);
  }
  DWORD last_beat = GetTickCount();
  EXPECT_EQ(client.wait_exit(27), TEST_CLIENT::NO_EXIT) << client.log();
  EXPECT_EQ(client.wait_exit(10), 0);
  DWORD quiet = GetTickCount() - last_beat;
  EXPECT_GE(quiet, 29000u);
  EXPECT_GT(GetTickCount() - t0, 39000u) << "the heartbeats renewed the deadline";
  std::string log = client.log();
  EXPECT_NE(log.find("): No heartbeat from client for 30 sec - exiting\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("): timer handler: client dead, exiting\n"), std::string::npos);
}

TEST(ClientLiveness, RecordOnlyModeFlagsLostClientAndKeepsRunning) {
  unsigned long fake_client = start_detached_app("sleep 120");
  ASSERT_NE(fake_client, 0u);
  TEST_CLIENT client;
  INIT_SETTINGS s;
  s.client_pid = static_cast<int>(fake_client);
  ASSERT_TRUE(client.prepare(s));
  ASSERT_TRUE(client.start("--act_on_control 0 startup mark started sleep 23 status return 9"));
  ASSERT_TRUE(client.wait_file("started", 10)) << client.log();
  ASSERT_TRUE(terminate_pid(fake_client));
  EXPECT_EQ(client.wait_exit(40), 9);
  std::string log = client.log();
  EXPECT_NE(log.find("heartbeat_lost=1"), std::string::npos) << log;
  EXPECT_GE(count_of(log, "): timer handler: client dead, exiting\n"), 2)
      << "repeated at each later check: " << log;
}
