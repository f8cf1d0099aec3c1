#!/bin/sh
# .ci/need-packages on a small package list, with apt-get, dpkg-query, id
# and sudo replaced by stand-ins that log their calls: what it installs,
# how, and what it says when it cannot.
#   need_packages_test.sh SOURCE_DIR
set -u
source_dir=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/quorven-need.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  echo "FAIL ($case): $*"
  echo "--- output:"
  cat "$work/out"
  echo "--- calls:"
  cat "$work/calls" 2>/dev/null
  failed=1
}

mkdir "$work/ci" "$work/bin"
cp "$source_dir/.ci/need-packages" "$work/ci/"
cat >"$work/ci/packages" <<'LIST'
# a comment, then a blank line

alpha   build        alpha-tool
beta    build,test
gamma   test         gamma-tool
delta   ci           delta-tool
LIST
# Only these host programs: no real apt-get, dpkg-query or sudo is reachable.
env=$(command -v env)
for tool in sh cat dirname mktemp rm env; do
  ln -s "$(command -v $tool)" "$work/bin/$tool"
done

# Stand-ins. $work/installed holds one installed package a line (or
# "name deinstall" for one removed with its configuration files kept).
cat >"$work/dpkg-query" <<STUB
#!/bin/sh
line=\$($(command -v grep) "^\$3\\( \\|\$\\)" "$work/installed") || exit 1
case \$line in
  *" deinstall") printf 'deinstall ok config-files' ;;
  *) printf 'install ok installed' ;;
esac
STUB
cat >"$work/apt-get" <<STUB
#!/bin/sh
echo "apt-get \$* (DEBIAN_FRONTEND=\${DEBIAN_FRONTEND:-})" >>"$work/calls"
[ -e "$work/apt-fails" ] && { echo "E: Unable to locate package"; exit 100; }
[ "\$1" = install ] && for p in "\$@"; do echo "\$p" >>"$work/installed"; done
exit 0
STUB
cat >"$work/id" <<STUB
#!/bin/sh
cat "$work/uid"
STUB
cat >"$work/sudo" <<STUB
#!/bin/sh
echo sudo >>"$work/calls"
exec "\$@"
STUB
chmod +x "$work/dpkg-query" "$work/apt-get" "$work/id" "$work/sudo"

# setup UID INSTALLED STAND-INS...: a fresh system of that state.
setup() {
  printf '%s\n' "$1" >"$work/uid"
  printf '%s\n' "$2" | tr ',' '\n' >"$work/installed"
  shift 2
  rm -f "$work/calls" "$work/apt-fails" "$work/bin/apt-get" "$work/bin/dpkg-query" \
    "$work/bin/id" "$work/bin/sudo" "$work/bin/alpha-tool" "$work/bin/gamma-tool"
  for stub in "$@"; do ln -s "$work/$stub" "$work/bin/$stub"; done
}
run() {
  "$env" -i PATH="$work/bin" TMPDIR="$work" "$work/ci/need-packages" "$@" >"$work/out" 2>&1
  status=$?
}
expect_status() { [ "$status" = "$1" ] || fail "exit status $status, not $1"; }
expect_out() { grep -qxF -- "$1" "$work/out" || fail "no line: $1"; }
expect_lines() { [ "$(grep -c '' "$work/out")" = "$1" ] || fail "not $1 line(s) of output"; }
expect_calls() {
  [ "$(cat "$work/calls" 2>/dev/null)" = "$1" ] || fail "calls are not: $1"
}

case="root, all there"
setup 0 "alpha,beta,gamma" apt-get dpkg-query id
run build test
expect_status 0
expect_lines 0
expect_calls ""

case="root, some missing"
setup 0 "beta" apt-get dpkg-query id
run build test
expect_status 0
expect_out "Installing the missing Debian packages: alpha gamma"
expect_lines 1
expect_calls "apt-get update -q (DEBIAN_FRONTEND=)
apt-get install -y --no-install-recommends alpha gamma (DEBIAN_FRONTEND=noninteractive)"
run build test
expect_status 0
expect_lines 0

case="a removed package counts as missing, other groups do not count"
setup 0 "alpha deinstall,gamma" apt-get dpkg-query id
run build
expect_status 0
expect_calls "apt-get update -q (DEBIAN_FRONTEND=)
apt-get install -y --no-install-recommends alpha beta (DEBIAN_FRONTEND=noninteractive)"

case="not root, with sudo"
setup 1000 "" apt-get dpkg-query id sudo
run ci
expect_status 0
expect_out "Installing the missing Debian packages: delta"
expect_calls "sudo
apt-get update -q (DEBIAN_FRONTEND=)
sudo
apt-get install -y --no-install-recommends delta (DEBIAN_FRONTEND=noninteractive)"

case="not root, no sudo"
setup 1000 "alpha" apt-get dpkg-query id
run build test
expect_status 1
expect_lines 1
expect_out "Missing Debian packages; as root run: apt-get update && apt-get install -y --no-install-recommends beta gamma"
expect_calls ""

case="apt-get fails"
setup 0 "" apt-get dpkg-query id
touch "$work/apt-fails"
run test
expect_status 1
expect_out "E: Unable to locate package"
expect_out "Installing failed; as root run: apt-get update && apt-get install -y --no-install-recommends beta gamma"

case="no apt-get, a tool missing"
setup 0 "" id
ln -s "$work/id" "$work/bin/alpha-tool"
run build test ci
expect_status 1
expect_lines 1
expect_out "Missing tools: gamma-tool delta-tool (Debian packages: alpha beta gamma delta); install them and run this again."

case="no apt-get, the tools there"
setup 0 "" id
ln -s "$work/id" "$work/bin/alpha-tool"
ln -s "$work/id" "$work/bin/gamma-tool"
run build test
expect_status 0
expect_lines 0

# README's list for installing by hand names what the list's build, demo
# and test groups hold, no more and no less.
case="README's list"
listed=$(sed -n '/^there it installs nothing. By hand/,/are skipped)/p' "$source_dir/README.md" |
  tr '\n' ' ' | sed 's/(without.*//; s/^[^`]*`//; s/`[^`]*$//; s/`[^`]*`/ /g' | tr -s ' ' '\n' | sed '/^$/d' | sort)
wanted=$(sed 's/#.*//' "$source_dir/.ci/packages" | awk 'NF && $2 ~ /(build|demo|test)/ { print $1 }' | sort)
if [ "$listed" != "$wanted" ]; then
  : >"$work/out"
  fail "README lists: $(echo $listed); .ci/packages: $(echo $wanted)"
fi

exit $failed
