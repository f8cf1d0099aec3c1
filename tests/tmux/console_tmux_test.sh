#!/bin/sh
# Runs the console probe in a real terminal (a detached tmux session) and
# checks what a user would see: the CP437 glyphs and colours of the box,
# the key codes that arrive, the notice of a too small terminal, and that
# the terminal is usable again after Ctrl-C, SIGTERM and a normal end.
#   console_tmux_test.sh PROBE
set -u
probe=$1
. "$(dirname "$0")/lib.sh"
require_tmux
work=$(mktemp -d)
socket="quorven-console-$$"
trap cleanup EXIT
key_pause=0.2
fail_details() {
  echo "--- keys:"
  cat "$work/keys.txt" 2>/dev/null
}


start_shell
type_line "stty -g > $work/stty.before"
type_line "$probe $work/keys.txt; echo exit=\$?"
wait_for 'Probe ► Keys'

# Glyphs, frame and the untouched screen corner.
screen=$(pane)
for glyph in '╔══ Probe ► Keys ═' '╗' '║  ░▒▓█  ' '╚══════' '═╝'; do
  printf '%s\n' "$screen" | grep -qF -- "$glyph" || fail "glyphs missing: $glyph"
done
printf '%s\n' "$screen" | sed -n 3p | grep -q '^    ╔' || fail "the box moved: the screen scrolled"
printf '%s\n' "$screen" | sed -n 25p | grep -q '#$' || fail "bottom-right cell missing"

# Colours: bright yellow on blue frame, bright white on red shades, green text.
colours=$(colour_pane)
for sequence in "$esc[44m" "$esc[93m╔" "$esc[97m$esc[41m ░▒▓█" "$esc[92m$esc[40mgreen" "$esc[97m$esc[42m#"; do
  printf '%s\n' "$colours" | grep -qF -- "$sequence" || fail "colour missing: $(printf '%s' "$sequence" | cat -v)"
done

# Keys and the codes they must arrive as.
for k in M-k F1 Up Down Left Right NPage PPage Home End IC DC BTab F10 M-F5 Escape M-Space a; do key "$k"; done
wait_for 'ch=61 scan=1E'
expected='ch=00 scan=25 alt=0
ch=00 scan=3B alt=0
ch=00 scan=48 alt=0
ch=00 scan=50 alt=0
ch=00 scan=4B alt=0
ch=00 scan=4D alt=0
ch=00 scan=51 alt=0
ch=00 scan=49 alt=0
ch=00 scan=47 alt=0
ch=00 scan=4F alt=0
ch=00 scan=52 alt=0
ch=00 scan=53 alt=0
ch=00 scan=0F alt=0
ch=00 scan=44 alt=0
ch=00 scan=6C alt=0
ch=1B scan=01 alt=0
ch=20 scan=39 alt=1
ch=61 scan=1E alt=0'
[ "$(grep -v '^pid=' "$work/keys.txt")" = "$expected" ] || fail "key codes differ from:
$expected"

# A child gets the terminal in the shell's modes; the screen comes back.
key c
wait_for 'child ran'
cmp -s "$work/stty.before" "$work/keys.txt.child" || fail "the child did not get the shell's terminal modes"
pane | grep -qF '╔══ Probe ► Keys ═' || fail "the screen was not redrawn after the child"

# A terminal smaller than 80 x 25 gets the notice; growing redraws.
T resize-window -t t -x 60 -y 20
wait_for 'Terminal too small: QUORVEN needs 80 x 25'
# Narrower than the notice: it wraps at a blank instead of naming 80 x 2.
T resize-window -t t -x 30 -y 10
wait_for 'needs 80 x 25'
T resize-window -t t -x 100 -y 30
wait_for 'Probe ► Keys'

# Ctrl-C arrives as character 3; the probe ends and the shell works again.
key C-c
wait_for 'exit=255'
grep -q 'ch=03 scan=2E' "$work/keys.txt" || fail "Ctrl-C did not arrive as character 3"
type_line "stty -g > $work/stty.after; echo typed-ok"
wait_for 'typed-ok'
[ "$(pane | grep -c 'typed-ok')" -ge 2 ] || fail "the shell does not echo typed input"
cmp -s "$work/stty.before" "$work/stty.after" || fail "terminal modes not restored after Ctrl-C"

# SIGTERM: the terminal is restored and the exit code is 128 + 15.
rm -f "$work/keys.txt" "$work/stty.after"
type_line "clear; $probe $work/keys.txt; echo exit=\$?"
wait_for 'Probe ► Keys'
kill -TERM "$(sed -n 's/^pid=//p' "$work/keys.txt")"
wait_for 'exit=143'
type_line "stty -g > $work/stty.after"
sleep 0.5
cmp -s "$work/stty.before" "$work/stty.after" || fail "terminal modes not restored after SIGTERM"

# A signal while a file is being rewritten: the end restores the terminal,
# the file keeps its content and no copy of it is left beside it.
for ending in TERM:143 HUP:129 INT:130; do
  signal=${ending%:*}
  printf 'old\r\n' > "$work/EDIT.TXT"
  rm -f "$work/keys.txt"
  type_line "clear; $probe $work/keys.txt; echo exit=\$?"
  wait_for 'Probe ► Keys'
  key t
  wait_for 'copy open'
  ls -A "$work" | grep -q '^\.quorven-new-' || fail "no copy beside EDIT.TXT to begin with"
  kill -"$signal" "$(sed -n 's/^pid=//p' "$work/keys.txt")"
  wait_for "exit=${ending#*:}"
  ls -A "$work" | grep -q '^\.quorven-new-' && fail "SIG$signal left a copy beside EDIT.TXT"
  [ "$(od -c "$work/EDIT.TXT")" = "$(printf 'old\r\n' | od -c)" ] || fail "SIG$signal changed EDIT.TXT"
done

# NO_COLOR: a monochrome display, reverse video for a coloured background.
type_line "clear; NO_COLOR=1 $probe $work/keys.txt; echo exit=\$?"
wait_for 'Probe ► Keys'
colours=$(colour_pane)
printf '%s\n' "$colours" | grep -q "$esc\[4[0-7]m" && fail "colours shown under NO_COLOR"
printf '%s\n' "$colours" | grep -qF "$esc[7m" || fail "no reverse video under NO_COLOR"
key q
wait_for 'exit=0'

# A normal end leaves the alternate screen: the shell screen comes back
# with the line output before and after the screen.
type_line "clear; $probe $work/keys.txt; echo exit=\$?"
wait_for 'Probe ► Keys'
key q
wait_for 'exit=0'
screen=$(pane)
printf '%s\n' "$screen" | grep -q '^probe start' || fail "line output before the screen is lost"
printf '%s\n' "$screen" | grep -q '^probe done' || fail "line output after the screen is lost"
printf '%s\n' "$screen" | grep -qF '╔' && fail "the alternate screen was not left"
echo "PASS"
exit 0
