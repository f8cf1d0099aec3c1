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
mv "$tmp" "$output"
