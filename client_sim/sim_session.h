// One simulated client session: prepare the slot, start the application, talk to it through
// the shared block until it ends (restarting it when asked), and gather the end report.
#pragma once

#include "client_sim/sim_options.h"
#include "client_sim/sim_report.h"

// 0 when the application ran (result filled, whatever its outcome); 2 for a set-up error,
// already explained on standard error.
int run_session(const SIM_OPTIONS& options, SIM_RESULT& result);
