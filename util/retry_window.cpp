#include "util/retry_window.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/fs.h"

namespace {

const double any_failure_seconds = 5.0;
double busy_seconds = 30.0;
const double first_wait_seconds = 0.05;
const double max_wait_seconds = 2.0;
const int UNKNOWN_FAILURE = -1;  // what a bool try's failure counts as: never busy

}  // namespace

double busy_retry_seconds() { return busy_seconds; }

void set_busy_retry_seconds(double seconds) { busy_seconds = seconds; }

int retry_while_failing(int (*attempt)(void* context), void* context, bool may_be_held) {
  // A steady clock: a wall-clock step during the window can neither stretch nor cut it.
  auto start = std::chrono::steady_clock::now();
  double wait = first_wait_seconds;
  for (;;) {
    // Randomised within the upper half, so that two waiting processes drift apart; the
    // process-wide generator, never seeded here.
    double pause = wait * (0.5 + 0.5 * ((double)rand() / RAND_MAX));
    std::this_thread::sleep_for(std::chrono::duration<double>(pause));
    wait = std::min(wait * 2, max_wait_seconds);
    int error = attempt(context);
    if (error == 0) return 0;
    std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    double limit = std::min(any_failure_seconds, busy_seconds);
    if (may_be_held && error != UNKNOWN_FAILURE && os_error_is_busy(error)) limit = busy_seconds;
    if (spent.count() >= limit) return error;
  }
}

bool retry_in_window(bool (*attempt)(void* context), void* context) {
  struct BOOL_TRY {
    bool (*attempt)(void*);
    void* context;
  } bool_try{attempt, context};
  return retry_while_failing(
             [](void* c) {
               BOOL_TRY* t = static_cast<BOOL_TRY*>(c);
               return t->attempt(t->context) ? 0 : UNKNOWN_FAILURE;
             },
             &bool_try, false) == 0;
}
