#include "util/retry_window.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

const double window_seconds = 5.0;
const double max_wait_seconds = 2.0;

}  // namespace

bool retry_in_window(bool (*attempt)(void* context), void* context) {
  // A steady clock: a wall-clock step during the window can neither stretch nor cut it.
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    // The process-wide generator, never seeded here.
    double wait = (double)rand() / RAND_MAX * max_wait_seconds;
    std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    if (attempt(context)) return true;
    std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    if (spent.count() >= window_seconds) return false;
  }
}
