#include "client_sim/console.h"

#include <deque>
#include <mutex>

#include "platform/console.h"

bool stdout_is_terminal() { return console_stdout_is_terminal(); }
bool stdin_is_terminal() { return console_stdin_is_terminal(); }
int console_columns() { return console_output_columns(); }

namespace {

bool reading = false;
// Never destroyed: the reading thread may still deliver a key while the program ends.
std::mutex& key_lock = *new std::mutex;
std::deque<int>& pressed = *new std::deque<int>;

void take_byte(int c) {
  if (c == '\r' || c == '\n') return;
  std::lock_guard<std::mutex> hold(key_lock);
  pressed.push_back(c);
}

}  // namespace

bool start_key_reader() {
  if (reading) return true;
  // Each key on its own, not a line ended by Enter; Ctrl+C still ends the simulator.
  if (!console_start_key_reader(take_byte)) return false;
  reading = true;
  // Ctrl+C ends the simulator past its own ways out: the terminal gets its echo back first.
  console_on_interrupt(console_restore_input);
  return true;
}

void stop_key_reader() {
  if (reading) console_restore_input();
}

int poll_key() {
  if (!reading) return -1;
  std::lock_guard<std::mutex> hold(key_lock);
  if (pressed.empty()) return -1;
  int key = pressed.front();
  pressed.pop_front();
  return key;
}
