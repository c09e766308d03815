/*
 * Checks log_prefix against the test's own clock and process id, then with a buffer too short for
 * the whole prefix.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "runtime/tarvo_api.h"

#ifdef _WIN32
#include <process.h>
#define own_pid _getpid
#else
#include <unistd.h>
#define own_pid getpid
#endif

// True when text is "HH:MM:SS (pid):" exactly; fills the parts.
static bool parse_prefix(const char* text, int& h, int& m, int& s, int& pid) {
  int used = 0;
  if (strlen(text) < 8 || text[2] != ':' || text[5] != ':') return false;
  // Digits are checked one by one because %2d would also accept a space or a sign.
  for (int i : {0, 1, 3, 4, 6, 7}) {
    if (!isdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  // %n is not counted in the result, and used stays 0 if the closing "):" fails to match.
  if (sscanf(text, "%2d:%2d:%2d (%d):%n", &h, &m, &s, &pid, &used) != 4) return false;
  return used == static_cast<int>(strlen(text)) && text[8] == ' ';
}

TEST(LogPrefix, TimeOfDayAndProcessId) {
  char buf[256];
  time_t before = time(nullptr);
  log_prefix(buf, sizeof(buf));
  int h, m, s, pid;
  ASSERT_TRUE(parse_prefix(buf, h, m, s, pid)) << buf;
  EXPECT_EQ(pid, static_cast<int>(own_pid()));
  struct tm* now = localtime(&before);
  int seconds_then = now->tm_hour * 3600 + now->tm_min * 60 + now->tm_sec;
  // Adding a day keeps the difference right across midnight: 86399 before and 0 after give 1.
  int diff = (h * 3600 + m * 60 + s - seconds_then + 86400) % 86400;
  EXPECT_LE(diff, 2);
}

TEST(LogPrefix, SmallBufferIsCutAndTerminated) {
  char buf[8];
  memset(buf, 'z', sizeof(buf));
  log_prefix(buf, sizeof(buf));
  ASSERT_EQ(strlen(buf), 7u);
  EXPECT_EQ(buf[2], ':');
  EXPECT_EQ(buf[5], ':');
}
