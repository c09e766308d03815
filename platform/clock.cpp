/*
 * Derives the UTC day start and the time between samples from now_seconds, keeping the last sample
 * process-wide.
 */
#include "platform/clock.h"

#include <cmath>

namespace {
const double SECONDS_PER_DAY = 86400.0;
double previous_wall_time = 0;  // last elapsed_wall_seconds sample
}  // namespace

double day_start_seconds() {
  double t = now_seconds();
  return t - std::fmod(t, SECONDS_PER_DAY);
}

void elapsed_wall_seconds(double& seconds) {
  double t = now_seconds();
  // Zero stands for "no sample yet", so the first call yields 0.
  seconds = previous_wall_time == 0 ? 0 : t - previous_wall_time;
  previous_wall_time = t;
}
