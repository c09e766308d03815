#include "util/work_average.h"

#include <cmath>
#include <cstdlib>

namespace {
const double SECONDS_PER_DAY = 86400.0;
const double DAY_LN2 = 59887.91640037928;  // 86400 * ln 2
}  // namespace

// RAND_MAX is 32767 on Windows; other C libraries have larger ones.
double random_fraction() { return rand() / (double)RAND_MAX; }

void update_decaying_average(double now, double work_start, double work, double half_life,
                             double& average, double& average_time) {
  if (average_time == 0) {
    // No elapsed time gives no rate; an infinite average would never decay away.
    double days = (now - work_start) / SECONDS_PER_DAY;
    if (work != 0 && days > 0) average = work / days;
    average_time = now;
    return;
  }
  double d = now - average_time;
  if (d < 0) d = 0;
  double w = std::exp2(-d / half_life);
  average *= w;
  if (1 - w > 0.000001) {
    average += (1 - w) * work / (d / SECONDS_PER_DAY);
  } else {
    average += work * DAY_LN2 / half_life;
  }
  average_time = now;
}
