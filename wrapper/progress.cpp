#include "wrapper/progress.h"

double weight_share(double part, double weight_sum) {
  // The negated comparison also catches a NaN sum, which weight_sum <= 0 would let through to the
  // division.
  if (!(weight_sum > 0)) return 0;
  return part / weight_sum;
}

double running_fraction(double weight_done, double weight, double task_fraction,
                        double weight_sum) {
  return weight_share(weight_done, weight_sum) + weight_share(task_fraction * weight, weight_sum);
}

double ended_fraction(double weight_done, double weight, double weight_sum, bool last_task) {
  if (last_task) return 1.0;
  return weight_share(weight_done, weight_sum) + weight_share(weight, weight_sum);
}
