# Helpers shared by the terminal tests. The caller sets $socket (its own
# tmux server) and may define fail_details to print more when a check fails.
T() { tmux -u -L "$socket" -f /dev/null "$@"; }
pane() { T capture-pane -p -t t; }
esc=$(printf '\033')
# The pane with its colours, one SGR parameter per escape sequence.
colour_pane() { T capture-pane -e -p -t t | sed "s/;/m$esc[/g"; }
fail() {
  echo "FAIL: $*"
  echo "--- pane:"
  pane
  if command -v fail_details >/dev/null 2>&1; then fail_details; fi
  exit 1
}
# Waits for a fixed text in the pane, up to $2 tenths of a second (20 s).
wait_for() {
  i=0
  while [ $i -lt "${2:-200}" ]; do
    pane | grep -qF -- "$1" && return 0
    sleep 0.1
    i=$((i + 1))
  done
  fail "waited in vain for: $1"
}
type_line() { T send-keys -t t -l "$1"; T send-keys -t t Enter; }
# One key, then a pause, so that an Esc does not run into the next key.
key() {
  T send-keys -t t "$1"
  sleep "${key_pause:-0.3}"
}
# Ends the tmux server and removes $work (read-only files included).
cleanup() {
  T kill-server >/dev/null 2>&1
  chmod -R u+w "$work" 2>/dev/null
  rm -rf "$work"
}
# A session "t": a plain shell in a 100 x 30 terminal with its home in $work.
start_shell() {
  T new-session -d -s t -x 100 -y 30 \
    "env -i PATH=/usr/bin:/bin HOME=$work TERM=xterm-256color PS1='$ ' ASAN_OPTIONS=detect_leaks=0 sh" ||
    fail "tmux cannot start a session"
  wait_for '$'
}
# Skips the test (exit 77, which ctest counts as skipped) without tmux.
require_tmux() {
  if ! command -v tmux >/dev/null 2>&1; then
    echo "SKIP: tmux is not installed"
    exit 77
  fi
}
# Two stored configurations in $1 (a CONFIG directory): WORK the newer, so
# a time-date sorted list shows WORK, then GAMES.
store_work_and_games() {
  printf 'FILES=30\r\n' > "$1/CWORK"
  printf ':* Network and mouse\r\nMOUSE\r\n' > "$1/AWORK"
  printf 'FILES=20\r\n' > "$1/CGAMES"
  printf ':* Sound card\r\nSB16\r\n' > "$1/AGAMES"
  touch -d '2020-01-01 10:00:00' "$1/CGAMES" "$1/AGAMES"
  touch -d '2020-01-01 11:00:00' "$1/CWORK" "$1/AWORK"
}
