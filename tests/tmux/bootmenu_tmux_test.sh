#!/bin/sh
# Runs the program in a real terminal (a detached tmux session) on a
# temporary drive C: and checks what a user sees of the boot menu: frames,
# separators and colours; Down and K activate the selection and restart;
# the shell screen is back afterwards.
#   bootmenu_tmux_test.sh PROGRAM
set -u
program=$1
. "$(dirname "$0")/lib.sh"
require_tmux
work=$(mktemp -d)
socket="quorven-bootmenu-$$"
trap cleanup EXIT

# The drive: start-up files in force and two stored configurations, WORK
# the newer, so the list shows WORK, then GAMES.
mkdir -p "$work/c/CONFIG" "$work/bin"
cp "$program" "$work/bin/QUORVEN" || { echo "FAIL: no program at $program"; exit 1; }
printf 'FILES=10\r\n' > "$work/c/CONFIG.SYS"
printf '@ECHO OFF\r\n' > "$work/c/AUTOEXEC.BAT"
store_work_and_games "$work/c/CONFIG"
cat > "$work/run.sh" <<RUN
export DOS_DRIVE_C='$work/c'
export DOS_RESTART='echo "\$1" > $work/restart.txt'
exec '$work/bin/QUORVEN' "\$@"
RUN

start_shell
type_line "echo shell-before; sh $work/run.sh; echo exit=\$?"
wait_for 'BOOT Menu: Configuration List for MS-DOS'

# Frames, separators and the key help as a user sees them.
screen=$(pane)
for text in 'current ** ►' 'WORK       ► Network and mouse' 'GAMES      ► Sound card' \
  'Activate selected configuration by pressing W or K' 'Press U for Configuration Editor' \
  'ESC = Exit' '▄' '█' '▀▀▀▀'; do
  printf '%s\n' "$screen" | grep -qF -- "$text" || fail "missing on the screen: $text"
done
printf '%s\n' "$screen" | grep -qF 'shell-before' && fail "the boot menu is not on the alternate screen"

# Colours of the default set: the title panel white on blue, the list
# white on magenta, the selected name white on black.
colours=$(colour_pane)
for sequence in "$esc[44m" "$esc[45m" "$esc[97m"; do
  printf '%s\n' "$colours" | grep -qF -- "$sequence" || fail "colour missing: $(printf '%s' "$sequence" | cat -v)"
done

# Down selects GAMES, K activates it and the restart countdown starts; any
# key there restarts at once.
key Down
key K
wait_for 'ESC = Cancel'
key x
wait_for 'exit=0'
[ "$(cat "$work/restart.txt" 2>/dev/null)" = cold ] || fail "no cold restart: $(cat "$work/restart.txt" 2>/dev/null)"
grep -q '^:! GAMES' "$work/c/AUTOEXEC.BAT" || fail "GAMES not activated: $(cat "$work/c/AUTOEXEC.BAT")"
grep -q '^FILES=20' "$work/c/CONFIG.SYS" || fail "CONFIG.SYS not written"
grep -q 'QUORVEN' "$work/c/AUTOEXEC.BAT" || fail "no call line in AUTOEXEC.BAT"

# The shell screen is back, with what it showed before the program.
screen=$(pane)
printf '%s\n' "$screen" | grep -qF 'shell-before' || fail "the shell screen is not back"
printf '%s\n' "$screen" | grep -qF 'BOOT Menu' && fail "the boot menu is still shown"
type_line "echo typed-ok"
wait_for 'typed-ok'
echo "PASS"
exit 0
