// Averages of work over time, and random fractions.
#pragma once

double random_fraction();  // rand() / RAND_MAX (32767 on Windows)
// Work per day (86400 s), decaying with half_life seconds. average_time 0 means no average yet.
void update_decaying_average(double now, double work_start, double work, double half_life,
                             double& average, double& average_time);
