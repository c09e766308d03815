// The windows in which opening, renaming and deleting a file try again, so that a lock held by
// a virus scanner, the indexer or a backup does not lose the operation. Any failure is retried
// for 5 seconds; a failure that says another program holds the file (os_error_is_busy: a
// sharing or lock violation, access denied) for 30 seconds, since an on-close scan of a large
// new file easily takes longer than 5. The waits between tries grow from 50 ms to 2 s.
#pragma once

// The long window, for busy failures. Tests shorten it; the short window never exceeds it.
double busy_retry_seconds();
void set_busy_retry_seconds(double seconds);

// Calls attempt(context) again and again after growing, randomised waits, until it returns 0
// (result 0), or a failed try ends the window its code allows (result that code): the long
// window for a busy code, the short one for any other. may_be_held false: the short window
// for every code (a directory in the way refuses access for good, no lock that passes). The
// caller has made the first try itself; every retry is preceded by its wait.
int retry_while_failing(int (*attempt)(void* context), void* context, bool may_be_held = true);

template <class ATTEMPT>
int retry_while_failing(ATTEMPT attempt, bool may_be_held = true) {
  return retry_while_failing([](void* c) { return (int)(*(ATTEMPT*)c)(); }, &attempt,
                             may_be_held);
}

// The same for a try that only says whether it succeeded: its failures get the short window.
bool retry_in_window(bool (*attempt)(void* context), void* context);

// The same for any callable returning bool.
template <class ATTEMPT>
bool retry_in_window(ATTEMPT attempt) {
  return retry_in_window([](void* c) { return (bool)(*(ATTEMPT*)c)(); }, &attempt);
}
