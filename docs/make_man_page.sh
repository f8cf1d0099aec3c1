#!/bin/sh
# Writes the man page quorven.1 from the program description as the built
# program shows it with H (standard output redirected: the topics come
# unpaged and the run ends with exit code 255). The description's heading
# lines (a line underlined with dashes) become the sections; the text keeps
# its own line breaks and columns.
#
#   make_man_page.sh PROGRAM OUTPUT DRIVE_DIR
set -u
program="$1"
output="$2"
drive="$3"

rm -rf "$drive"
mkdir -p "$drive/C" "$drive/home" || exit 1
text="$drive/description.txt"
version="$drive/version.txt"

run() {
  env -u DOS_KEYS -u DOS_SCREEN -u DOS_RESTART -u NO_COLOR \
    DOS_DRIVE_C="$drive/C" HOME="$drive/home" XDG_DATA_HOME="$drive/home" \
    ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
    "$program" "$@" </dev/null 2>"$drive/stderr.txt"
}

run H >"$text"
rc=$?
if [ "$rc" -ne 255 ] || [ ! -s "$text" ]; then
  echo "make_man_page.sh: '$program H' ended with exit code $rc" >&2
  cat "$drive/stderr.txt" >&2
  exit 1
fi
run .C. >"$version"
# "QUORVEN  V. x  - ..." gives the version for the page footer.
release=$(tr -d '\r' <"$version" | sed -n 's/^[^ ]*  V\. \([^ ]*\).*/\1/p' | head -n 1)

tmp="$output.tmp"
tr -d '\r' <"$text" | awk -v release="${release:-?}" '
function escape(s) {
  gsub(/\\/, "\\e", s)
  gsub(/-/, "\\-", s)
  # A line may not begin with a control character of the formatter.
  if (s ~ /^[.\047]/) s = "\\&" s
  return s
}
function flush_heading() {
  if (pending == "") return
  # Text before the first heading has a section of its own.
  if (!section) { print ".SH DESCRIPTION"; print ".nf"; section = 1 }
  print escape(pending)
  pending = ""
}
BEGIN {
  print ".TH QUORVEN 1 \"\" \"QUORVEN " release "\" \"User Commands\""
  print ".SH NAME"
  print "quorven \\- start-up configuration manager for MS\\-DOS PCs"
  print ".SH SYNOPSIS"
  print ".B quorven"
  print "[\\fIoptions\\fR] [\\fIactions\\fR]"
  print ".br"
  print ".B quorven"
  print "\\fB*\\fR\\fInn\\fR [\\fIarguments\\fR]"
  print ".br"
  print ".B quorven"
  print "\\fB\\-\\-help\\fR | \\fB\\-\\-version\\fR | \\fB\\-\\-list\\fR | \\fB\\-\\-status\\fR [\\fB\\-\\-json\\fR] [\\fBA=\\fR\\fIpath\\fR]"
  print ".br"
  print ".B quorven"
  print "\\fB\\-\\-next\\fR \\fINAME\\fR | \\fB\\-\\-next \\-\\fR [\\fBA=\\fR\\fIpath\\fR]"
  print ".br"
  print ".B quorven"
  print "\\fB\\-\\-boot\\fR [\\fIoptions\\fR]"
  pending = ""
  section = 0
}
{
  if (pending != "" && $0 ~ /^-+$/ && length($0) == length(pending)) {
    if (section) print ".fi"
    print ".SH \"" pending "\""
    print ".nf"
    section = 1
    pending = ""
    blank = 0
    started = 0
    next
  }
  flush_heading()
  # Blank lines at the start of a section are left out.
  if ($0 ~ /^[ \t]*$/) { blank++; next }
  if (blank > 0 && started) print ""
  blank = 0
  started = 1
  pending = $0
}
END {
  flush_heading()
  if (section) print ".fi"
}
' >"$tmp" || exit 1
# The host options and every exit code, after the description's sections.
cat >>"$tmp" <<'EOF_PAGE' || exit 1
.SH "HOST OPTIONS"
.TP
.B \-\-help
the command\-line help topic, exit status 0
.TP
.B \-\-version
one line: program name, program version and build version, exit status 0
.TP
.B \-\-list
the stored configurations in list order, one a line: the current one
marked *, the name, C and A for the files it has (\- for a missing one),
the info text
.TP
.B \-\-status
the current configuration (? when the active AUTOEXEC.BAT names none),
the start\-up files and the configuration directory
.TP
.B \-\-json
\-\-list and \-\-status as one JSON document
.PP
Beside them only \fBA=\fR\fIpath\fR (a directory that must exist), \fBF\fR
and a \fB;\fR comment may stand. They read nothing from the terminal and change no file.
Standard output carries only the result; a failure is one line on standard
error naming what failed (and the next step, where there is one), with the
usual exit status.
.TP
.BI \-\-next " NAME"
activate NAME at the next \-\-boot only, without the boot menu, as N=NAME
does; the \-\-boot after it activates the configuration it replaced again,
then shows the boot menu. The record is the file QUORVEN.NXT in the
configuration directory. \fB\-\-next \-\fR removes it. Unknown names are
error 8.
.TP
.B \-\-boot
the boot menu with the options of the program's call line in the boot
drive's AUTOEXEC.BAT (the label line that a boot\-menu activation writes
first), or with T alone when it has no such line, so that the boot menu
counts down the stored time\-out (10 seconds unless set up otherwise) and
never waits for a key without one; options after \-\-boot follow them. A start script for an emulator runs
\fBquorven \-\-boot && \fR\fIemulator\fR, or names the emulator in
DOS_RESTART.
.SH "EXIT STATUS"
.TP
.B 0
normal end; a command\-line action (B=, N=) or host option done; Esc in a countdown
.TP
.B 1
Error 1 : Wrong parameter or wrong sequence.
.TP
.B 2
Error 2 : Wrong SETUP\-Input.
.TP
.B 3
Error 3 : File error with read or write
.TP
.B 4
Error 4 : Not enough memory available
.TP
.B 5
Error 5 : Wrong disk or directory
.TP
.B 6
Error 6 : Variable marked in string not correct
.TP
.B 7
Error 7 : Output redirection not possible here
.TP
.B 8
Error 8 : No or wrong configuration name
.TP
.B 9
Error 9 : In program wrong index
.TP
.B 10
Error 10 : Program\-Setup not complete
.TP
.B 124
headless console (DOS_KEYS): the key script ran out while the program waited for a key
.TP
.B 125
headless console: a bad or unreadable key script
.TP
.B 255
help or setup output done, version line (.C.), wrong DOS version, a
program file without DOS path, altered program file, a fatal error box, Ctrl\-C or Ctrl\-E at a key
prompt, Esc at a page prompt; no terminal available
.TP
.I 128+N
in a terminal, the signal N (SIGHUP, SIGINT, SIGQUIT, SIGTERM) ended the
run after the terminal was restored
.TP
.I restart
a restart (W, K) ends with the exit status of DOS_RESTART (0 without it)
.TP
.I other
a run\-time error: a file operation that DOS refused ends at once with
"Runtime error N", N being the DOS error code, which is also the exit status
EOF_PAGE
mv "$tmp" "$output"
