#!/bin/sh
# The help in a real terminal (a detached tmux session): H pages the whole
# description with the prompt after each screenful; Esc there ends the run
# on the blanked prompt row, Ctrl-C leaves the prompt standing, and either
# way the shell goes on below, on a row of its own.
#   help_tmux_test.sh PROGRAM
set -u
program=$1
. "$(dirname "$0")/lib.sh"
require_tmux
work=$(mktemp -d)
socket="quorven-help-$$"
trap cleanup EXIT

mkdir -p "$work/c" "$work/bin"
cp "$program" "$work/bin/QUORVEN" || { echo "FAIL: no program at $program"; exit 1; }
cat > "$work/run.sh" <<RUN
export DOS_DRIVE_C='$work/c'
exec '$work/bin/QUORVEN' "\$@"
RUN
prompt='********** Strike a key to continue / Cancel with ESC **********'

start_shell

# Space goes on to the next page; Esc ends with 255 on the blanked row.
type_line "clear; sh $work/run.sh H; echo exit=\$?"
wait_for "$prompt"
key Space
sleep 0.3
[ "$(pane | grep -cF -- "$prompt")" -eq 1 ] || fail "the first prompt was not blanked"
key Escape
wait_for 'exit=255'
pane | grep -q '^exit=255$' || fail "the shell's output does not start its row after Esc"
pane | grep -qF -- "$prompt" && fail "the prompt stands after Esc"

# Ctrl-C at the prompt: the prompt row stays, the shell writes below it.
type_line "clear; sh $work/run.sh H; echo exit=\$?"
wait_for "$prompt"
key C-c
wait_for 'exit=255'
pane | grep -q '^exit=255$' || fail "the shell's output does not start its row after Ctrl-C"
pane | grep -qF -- "        $prompt" || fail "the prompt row was overwritten after Ctrl-C"
type_line "echo typed-ok"
wait_for 'typed-ok'
echo "PASS"
exit 0
