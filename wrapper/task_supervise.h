// What the run loop does to the running task and the daemons each poll, beside the TASK
// methods declared with TASK.
#pragma once

struct TASK;

// Reads the client status: quit, abort or a lost heartbeat end every descendant and the
// process (status 0, checkpoint untouched); suspend and resume are applied to task.
void handle_client_requests(TASK& task);
// Launches every daemon of job_desc in order; 0, or the first non-zero launch result.
int start_daemons(int argc, char** argv);
// Terminates every daemon that was launched.
void stop_daemons();
