#!/usr/bin/env bash
# The simulator in an ordinary terminal (a pseudo-terminal, as a terminal window on Linux gives
# it): the keys it announces reach the job without Enter. Presses s, then q, and checks that the
# job was suspended and quit by them.
#   keys_in_terminal.sh CLIENT_SIM_EXE JOB_DIR SLOTS_ROOT
set -u
sim=$1 job=$2 root=$3
export WINEDEBUG=-all
screen=$(mktemp) || exit 1
trap 'rm -f "$screen"' EXIT

# The terminal's text without the console's cursor and erase sequences (a blank is drawn as
# "erase, move one right").
plain() { sed -e 's/\x1b\[K\x1b\[1C/ /g' -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$screen" | tr -d '\r'; }
wait_for() {  # text, seconds
  local until=$((SECONDS + $2))
  while ! plain | grep -qF -- "$1"; do
    [ $SECONDS -ge $until ] && return 1
    sleep 0.2
  done
}

{
  wait_for "keys: s suspend" 90 && wait_for "running" 60 && printf 's' &&
    wait_for "suspend at" 30 && printf 'q'
  wait_for "Result:" 90  # keeps the terminal's input open until the simulator has ended
} | timeout 240 script -qfec "wine '$sim' --job 'Z:$job' --slots-root 'Z:$root'" "$screen" >/dev/null
text=$(plain)
fail=0
for want in "client_sim: keys: s suspend, r resume, q quit, a abort" \
            "client_sim: suspend at" "(key)" "client_sim: quit at" \
            "at the client's quit request"; do
  if ! grep -qF -- "$want" <<<"$text"; then
    echo "missing: $want"
    fail=1
  fi
done
[ "$(grep -cF -- '(key)' <<<"$text")" -eq 2 ] || { echo "want two key requests"; fail=1; }
[ $fail -eq 0 ] && [ -z "${SHOW:-}" ] || { echo "---- the terminal showed:"; echo "$text"; }
exit $fail
