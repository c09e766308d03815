/*
 * Checks the trickle and upload functions against real files and a shared area held in memory,
 * with the tests playing both the timer and the client. Requests leave files in the current
 * directory and set flags in rt; send_trickle_notices turns the flags into one message, which take
 * reads as the client would. The other way, a test writes a file, puts a notice into
 * trickle_to_app and lets read_trickle_down act on it. File names are relative, so the tests
 * depend on SetUp having changed directory first.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

// The runtime's operating-system services stand in, the trickle functions are the real ones.
#define FAKE_PLATFORM_REAL_TRICKLE
#include "runtime/fake_platform.h"
#include "runtime/runtime_state.h"
#include "util/error_codes.h"
#include "util/test_dir.h"

namespace fs = std::filesystem;

// Runs each test inside a fresh directory of its own, with the runtime attached to a block in
// this process's memory.
class Trickle : public ::testing::Test {
 protected:
  void SetUp() override {
    old_dir = fs::current_path();
    static int n;
    dir = make_test_dir("trickle_" + std::to_string(++n) + "_");
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    fs::current_path(dir);
    runtime_state_reset();
    tarvo_options_defaults(rt.options);
    area.clear_all();
    // With a null rt.area both send_trickle_notices and read_trickle_down return at once.
    rt.area = &area;
  }
  void TearDown() override {
    // Leaves the directory before removing it: Windows does not delete a process's current
    // directory.
    fs::current_path(old_dir);
    remove_test_dir(dir);
  }
  static void write(const char* name, const char* text) {
    FILE* f = fopen(name, "wb");
    fputs(text, f);
    fclose(f);
  }
  // A missing file reads as "", the same as an empty one.
  static std::string read(const char* name) {
    std::string s;
    FILE* f = fopen(name, "rb");
    if (!f) return s;
    int c;
    while ((c = fgetc(f)) != EOF) s += static_cast<char>(c);
    fclose(f);
    return s;
  }
  std::string take(MESSAGE_SLOT& slot) {
    char buf[SLOT_SIZE];
    return slot.receive(buf) ? buf : "";
  }
  fs::path old_dir, dir;
  SHARED_AREA area;
};

TEST_F(Trickle, TwoTrickleUpsBeforeTheTimerGiveOneNoticeAndTheLastFile) {
  EXPECT_EQ(tarvo_send_trickle_up("progress", "<a>1</a>"), 0);
  EXPECT_EQ(tarvo_send_trickle_up("progress", "<a>2</a>"), 0);
  // Each call opens the file with "wb", so the second text replaces the first.
  EXPECT_EQ(read("trickle_up.xml"), "<variety>progress</variety>\n<a>2</a>");
  send_trickle_notices();
  EXPECT_EQ(take(area.trickle_from_app), "<have_new_trickle_up/>\n");
  send_trickle_notices();
  EXPECT_EQ(area.trickle_from_app.full, 0) << "nothing new";
}

TEST_F(Trickle, EmptyTextAndDisabledOption) {
  // fwrite with an item size of 0 returns 0, not 1, so the call fails before it sets the flag.
  EXPECT_EQ(tarvo_send_trickle_up("v", ""), ERR_WRITE);
  EXPECT_EQ(rt.have_new_trickle_up, 0);
  rt.options.enable_trickle_up = 0;
  EXPECT_EQ(tarvo_send_trickle_up("v", "x"), -191);
}

TEST_F(Trickle, FullSlotKeepsNoticesForNextSecond) {
  // Fills the slot so that the next send fails; both flags are then left set, and the retry puts
  // them in one message.
  area.trickle_from_app.send("unread");
  tarvo_send_trickle_up("v", "x");
  EXPECT_EQ(tarvo_upload_file("result.dat"), 0);
  send_trickle_notices();
  EXPECT_EQ(take(area.trickle_from_app), "unread");
  send_trickle_notices();
  EXPECT_EQ(take(area.trickle_from_app), "<have_new_trickle_up/>\n<have_new_upload_file/>\n");
}

TEST_F(Trickle, UploadRequestAndStatusFromClient) {
  write("out.dat", "<soft_link>../elsewhere/out_17.dat</soft_link>\n");
  EXPECT_EQ(tarvo_upload_file("out.dat"), 0);
  EXPECT_TRUE(fs::exists("tarvo_ufr_out.dat")) << "the marker carries the logical name";
  EXPECT_EQ(tarvo_upload_status("out.dat"), ERR_NOT_FOUND);
  write("tarvo_ufs_out.dat", "<status>0</status>\n");
  // The line is read but holds no <status>, so the log shows the line and not the file's name.
  write("tarvo_ufs_bad.dat", "no status here\n");
  area.trickle_to_app.send("<upload_file_status/>");
  testing::internal::CaptureStderr();
  read_trickle_down();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(tarvo_upload_status("out.dat"), 0);
  EXPECT_EQ(tarvo_upload_status("bad.dat"), ERR_NOT_FOUND);
  EXPECT_EQ(tarvo_upload_status("out.da"), ERR_NOT_FOUND) << "whole names only";
  EXPECT_NE(err.find("): handle_upload_file_status: can't parse no status here\n"),
            std::string::npos) << err;
  // Status files stay; a later notice appends, and the first entry keeps answering.
  write("tarvo_ufs_out.dat", "<status>-5</status>\n");
  // The notice rescans the whole directory: the list then holds out.dat with 0 and again with -5,
  // and the lookup stops at the first.
  area.trickle_to_app.send("<upload_file_status/>");
  testing::internal::CaptureStderr();
  read_trickle_down();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(tarvo_upload_status("out.dat"), 0);
}

TEST_F(Trickle, TrickleDownNamesTheFileUntilItIsGone) {
  char name[256];
  EXPECT_EQ(tarvo_receive_trickle_down(name, sizeof(name)), 0) << "nothing there yet";
  EXPECT_EQ(rt.have_trickle_down, 0);
  write("msg_trickle_down_1", "<m/>");
  EXPECT_EQ(tarvo_receive_trickle_down(name, sizeof(name)), 0) << "waits for the notice";
  area.trickle_to_app.send("<have_trickle_down/>");
  read_trickle_down();
  // Receiving neither deletes the file nor clears the flag, so a second call gives the same name.
  for (int i = 0; i < 2; i++) {
    ASSERT_EQ(tarvo_receive_trickle_down(name, sizeof(name)), 1);
    EXPECT_STREQ(name, "msg_trickle_down_1");
  }
  ASSERT_TRUE(fs::remove("msg_trickle_down_1"));
  // A scan that finds no match clears have_trickle_down, so later calls return 0 without scanning
  // until another notice.
  EXPECT_EQ(tarvo_receive_trickle_down(name, sizeof(name)), 0);
}

TEST_F(Trickle, NameThatDoesNotFitIsRefusedNotCut) {
  write("x_trickle_down_with_a_long_name", "<m/>");
  char name[12];
  memset(name, '#', sizeof(name));
  testing::internal::CaptureStderr();
  EXPECT_EQ(tarvo_receive_trickle_down(name, sizeof(name)), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(name[0], '#') << "buffer untouched";
}
