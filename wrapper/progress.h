// The run loop's arithmetic: the job's fraction done from the task weights.
#pragma once

// part / weight_sum, or 0 when the weights add up to 0 or less (never a NaN).
double weight_share(double part, double weight_sum);

// What the loop reports while task i (of ntasks) runs and when it has ended.
double running_fraction(double weight_done, double weight, double task_fraction,
                        double weight_sum);
// The last task's end always reports 1, whatever the weights (rounding, zero sums).
double ended_fraction(double weight_done, double weight, double weight_sum, bool last_task);
