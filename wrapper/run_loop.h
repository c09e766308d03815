// The wrapper program: start-up, the task loop and the ways it ends.
//
// Where the wrapper knowingly departs from the letter of its design (each mends a lost result,
// a hang or lost data; do not "restore" them):
// - wrapper_checkpoint.txt is written to a temporary file that then replaces it, so a power
//   loss leaves the old checkpoint or the new one, never an empty file that restarts the job;
//   it and initial_file_list reach the disk before they take their names.
// - The runtime options set kill_child_processes: a quit or abort that arrives while the
//   checkpoint is written is carried out by the runtime at the end of the critical section,
//   and the tasks must not outlive the wrapper then.
// - A missing program ends the descendants (daemons already started) before the wrapper ends
//   with status 1.
// - A first start cut off between the checkpoint of 0 tasks and initial_file_list records the
//   list at the next start (0 tasks completed and no list), or shipped files would be packed.
// - Each start removes the zip and unzip engines' temporary files that a killed start left,
//   and the output selection never takes them (nor temp.zip, deleted before it is rebuilt).
// - The end reports the job's CPU time once more before finishing: a start that finds every
//   task done would otherwise leave the client only its own few seconds as the job's.
// - Lines written before the runtime starts (the job reader, the unpacking) are appended to
//   "stderr.txt" as well: a program started by the client usually has no standard error.
// - The job's CPU time counts every process of the task's tree, ended ones included, sampled
//   at every poll and kept per process, not only the living tree every tenth poll.
// - Tasks and daemons are created suspended and run each in a job object that ends its
//   processes when closed, so every process of the job, orphans and a daemon's helpers
//   included, ends with it (a killed wrapper takes them along); the parent-id walk stays as
//   the fallback. Processes a task leaves running are counted with the tasks after it.
// - A task has ended when its process handle is signalled, so an exit code of 259
//   (STILL_ACTIVE) is a failure like any other instead of a hang.
// - Children inherit "stderr.txt" with append-only access, so their lines land at the end
//   instead of overwriting the wrapper's.
// - A runtime that cannot start ends the wrapper with status 1 after "tarvo_startup() failed:
//   N": a job run without it would hold no lock and report nothing to the client.
// - Every way out goes through the runtime's exit, which releases the slot's lock file: after
//   a quit, an abort, a lost client and the fatal errors too, not only at the finish.
// - No system dialog ever waits for a user: the error mode is set first thing (tasks inherit
//   it), the runtime library's messages go to standard error, and the tasks' jobs end a
//   process at an unhandled exception.
// - The crash path (filter, monitor, terminate handler) is installed before job.xml is read and
//   the inputs unpacked; a dump of that phase goes to "stderr.txt".
// - The main thread keeps its normal thread priority (keep_normal_priority is set) and a task's
//   main thread is not lowered: in the idle class the task's threads keep their own priorities,
//   and the thread that polls, suspends and packs stays above them. The archive engines' worker
//   threads run at idle priority.
// - A task that ends with 0xC000013A (ended at logoff or shutdown) is an interruption: a
//   temporary exit (60 s, "Task interrupted"), not 195, and the task runs again.
// - Inside a job that allows it, tasks are created outside it (breakaway) into jobs of their
//   own; a suspended task without a job of its own is resumed before the wrapper ends it.
// - Ending a job waits (up to 10 s) until its processes are gone, so packing finds their files
//   closed.
// - Opening, renaming and deleting slot files retry for 30 s while another program holds the
//   file (sharing or lock violation, access denied), and each output is waited for until it
//   can be read before packing; a hold that outlasts that ends the start with a temporary exit,
//   never a failed job.
// - Input archives are data: a member named like a file the job relies on (slot_names.h: the
//   job and init data, checkpoint and list files, tarvo_* files, stderr.txt, the archives, the
//   programs and their soft-link targets) or with a leading space is refused by name, and the
//   archives together are held to the init data's rsc_disk_bound before anything is written.
// - Only a checkpoint that is not there means a first start; one that stays unreadable is a
//   temporary exit, and an existing initial_file_list is never recorded again.
// - A directory or an unusable file under one of the wrapper's fixed names ends the job with a
//   line naming it (status 1); a checkpoint that cannot be written is never passed over.
// - Packing never takes a control file or follows a link out of the slot, and never succeeds
//   with a selected file left out.
// - The wrapper's command line is split by the system's rules, and each argument appended to
//   a task's is quoted back by them; a batch task is refused arguments cmd.exe would act on. A
//   task inherits only its three standard streams, and without stdin_filename reads the null
//   device.
#pragma once

#include "wrapper/wrapper_args.h"

// The statuses the wrapper itself ends with; others are codes passed up from a failing step
// (the job reader's, a launch's, the zip engine's).
enum WRAPPER_STATUS {
  WRAPPER_DONE = 0,  // finished; also a quit, an abort or a lost client (no finish marker)
  WRAPPER_FATAL = 1,  // a fatal error of the wrapper: the job can't go on
  // Left by the runtime for an abort that arrived while the checkpoint was written.
  WRAPPER_ABORTED_IN_CHECKPOINT = 194,
  WRAPPER_TASK_FAILED = 195,  // a task ended with a non-zero status
  // Never an exit status: a slot file stayed held by another program (a scanner, the indexer)
  // past every retry, so the job cannot go on now but has not failed. The way out is a
  // temporary exit: status 0 and "tarvo_temporary_exit", so the client runs the job again.
  WRAPPER_TRY_LATER = 1000,
};

// Never returns: the process ends through the runtime's finish or exit.
[[noreturn]] void wrapper_main(int argc, char** argv);
// Makes wrapper_main say, once the log exists, that arguments were left out.
void note_dropped_arguments(bool dropped);
