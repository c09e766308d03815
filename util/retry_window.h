// The short window in which opening, renaming and deleting a file try again, so that a passing
// lock held by a virus scanner or an indexer does not lose the operation.
#pragma once

// Calls attempt(context) after a random wait of up to 2 seconds, again and again, until it
// returns true (result true) or a failed try ends 5 seconds or more after the call began (result
// false). The caller has made the first try itself; every retry is preceded by its wait.
bool retry_in_window(bool (*attempt)(void* context), void* context);

// The same for any callable returning bool.
template <class ATTEMPT>
bool retry_in_window(ATTEMPT attempt) {
  return retry_in_window([](void* c) { return (bool)(*(ATTEMPT*)c)(); }, &attempt);
}
