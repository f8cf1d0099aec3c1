#!/bin/sh
# The boot cycle in a real terminal (a detached tmux session): the boot menu
# on a temporary drive C:, Down and K activate a configuration and restart
# (DOS_RESTART records the kind), then the next start in the pane: --boot
# runs the program with the options of the call line written into the new
# AUTOEXEC.BAT, with the variable of its set line: the boot menu shows the
# chosen configuration as the current one, and Esc gives the shell back.
#   boot_cycle_tmux_test.sh PROGRAM
set -u
program=$1
. "$(dirname "$0")/lib.sh"
require_tmux
# A plain 8.3 name for the work directory: the call line names the program
# by its DOS path, and a name that needs a short alias would take its number
# from the other names in /tmp, which may change before the next start.
work=
n=0
while [ $n -lt 100 ]; do
  candidate=/tmp/QC$(printf '%06d' $(( ($$ * 7919 + n * 104729) % 1000000 )))
  if mkdir -m 700 "$candidate" 2>/dev/null; then
    work=$candidate
    break
  fi
  n=$((n + 1))
done
[ -n "$work" ] || { echo "FAIL: no work directory"; exit 1; }
socket="quorven-cycle-$$"
trap cleanup EXIT

fail_details() {
  echo "--- AUTOEXEC.BAT:"
  cat "$work/c/AUTOEXEC.BAT" 2>/dev/null
}

# A DOS path as the drives map it on the host: Z: is the host root, C: the
# temporary drive; names match in any case.
host_of() {
  drive=$(printf '%s' "$1" | cut -c1 | tr 'a-z' 'A-Z')
  rest=${1#??}
  case $drive in
    Z) dir= ;;
    C) dir=$work/c ;;
    *) return 1 ;;
  esac
  old_ifs=$IFS
  IFS='\'
  set -f
  for name in $rest; do
    [ -z "$name" ] && continue
    match=$(ls -a "${dir:-/}" | grep -ixF -- "$name" | head -n 1)
    [ -n "$match" ] || { IFS=$old_ifs; set +f; return 1; }
    dir="$dir/$match"
  done
  IFS=$old_ifs
  set +f
  printf '%s\n' "$dir"
}

# The drive: start-up files in force and two stored configurations, WORK
# the newer, so the list shows WORK, then GAMES.
mkdir -p "$work/c/CONFIG" "$work/bin"
cp "$program" "$work/bin/QUORVEN"
printf 'FILES=10\r\n' > "$work/c/CONFIG.SYS"
printf '@ECHO OFF\r\n:! OLD\r\n' > "$work/c/AUTOEXEC.BAT"
store_work_and_games "$work/c/CONFIG"
cat > "$work/run.sh" <<RUN
export DOS_DRIVE_C='$work/c'
export DOS_RESTART='echo "\$1" >> $work/restart.txt'
cd '$work/c'
exec '$work/bin/QUORVEN' "\$@"
RUN

start_shell
type_line "echo shell-before; sh $work/run.sh; echo exit=\$?"
wait_for 'BOOT Menu: Configuration List for MS-DOS'
screen=$(pane)
for text in 'current ** ► OLD ►' 'WORK       ► Network and mouse' 'GAMES      ► Sound card' \
  'ESC = Exit' '▄' '█' '▀▀▀▀'; do
  printf '%s\n' "$screen" | grep -qF -- "$text" || fail "missing on the screen: $text"
done

# Down selects GAMES, K activates it; the restart countdown runs out and
# the recording command is the restart.
key Down
key K
wait_for 'ESC = Cancel'
wait_for 'seconds to wait'
wait_for 'exit=0'
[ "$(cat "$work/restart.txt" 2>/dev/null)" = cold ] || fail "no cold restart: $(cat "$work/restart.txt" 2>/dev/null)"
grep -q '^FILES=20' "$work/c/CONFIG.SYS" || fail "CONFIG.SYS not written"

# The next start, from the new AUTOEXEC.BAT: the call line first, then the
# set line.
call=$(sed -n 1p "$work/c/AUTOEXEC.BAT" | tr -d '\r')
set_line=$(sed -n 2p "$work/c/AUTOEXEC.BAT" | tr -d '\r')
tail -n 1 "$work/c/AUTOEXEC.BAT" | tr -d '\r' | grep -qx ':! GAMES' || fail "no name marker at the end"
case $call in
  :@*) call=${call#:@} ;;
  *) fail "the call line is not a label starting with :@: $call" ;;
esac
dos_program=${call%% *}
options=${call#* }
[ "$options" != "$call" ] || fail "the call line has no options: $call"
host=$(host_of "$dos_program") || fail "no host file for $dos_program"
[ "$host" -ef "$work/bin/QUORVEN" ] || fail "$dos_program is $host, not the program"
case $set_line in
  set\ *=*) ;;
  *) fail "no set line: $set_line" ;;
esac
assignment=${set_line#set }
variable=${assignment%%=*}
value=${assignment#*=}
[ "$variable" = SYS ] && [ "$value" = GAMES ] || fail "set line: $set_line"

cat > "$work/next.sh" <<NEXT
export DOS_DRIVE_C='$work/c'
export DOS_RESTART='echo "\$1" >> $work/restart.txt'
export $variable='$value'
cd '$work/c'
exec '$host' --boot
NEXT
type_line "clear; echo shell-again; sh $work/next.sh; echo exit2=\$?"
wait_for 'current ** ► GAMES ► Sound card'
screen=$(pane)
for text in 'BOOT Menu: Configuration List for MS-DOS' 'WORK       ► Network and mouse' \
  'GAMES      ► Sound card' 'Still ' '▄' '█' '▀▀▀▀'; do
  printf '%s\n' "$screen" | grep -qF -- "$text" || fail "missing on the next start: $text"
done

# Esc keeps GAMES and ends the run; the shell screen is back.
key Escape
wait_for 'exit2=0'
screen=$(pane)
printf '%s\n' "$screen" | grep -qF 'shell-again' || fail "the shell screen is not back"
printf '%s\n' "$screen" | grep -qF 'BOOT Menu' && fail "the boot menu is still shown"
[ "$(cat "$work/restart.txt")" = cold ] || fail "Esc restarted: $(cat "$work/restart.txt")"
grep -q '^:! GAMES' "$work/c/AUTOEXEC.BAT" || fail "Esc changed AUTOEXEC.BAT"
type_line "echo typed-ok"
wait_for 'typed-ok'
echo "PASS"
exit 0
