#!/usr/bin/env bash
# A fresh copy of the tree on a machine without GoogleTest (hidden from CMake
# by -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON in the build directory's cache):
# the configure says in one line that the tests are left out, the README's
# run command and its Install commands work, and the README's test command
# fails naming the Debian package, instead of passing having run nothing.
set -euo pipefail
cd "$(dirname "$0")/../.."
source_dir=$PWD

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
clone=$work/clone
mkdir "$clone"
git ls-files -co --exclude-standard -z | tar --null -T - -cf - | tar -C "$clone" -xf -
cd "$clone"

fail() { echo "17-without-googletest: $*" >&2; exit 1; }
section() { sed -n "/^## $1/,/^## /p" README.md | grep '^    ' | sed 's/^    //'; }

configure=$(cmake -S . -B build -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DTIOCONV_WERROR=ON)
notice=$(grep -F 'GoogleTest not found' <<<"$configure" || true)
[ "$(grep -c . <<<"$notice")" = 1 ] || fail "the configure did not say once that GoogleTest is missing"
grep -qF 'libgtest-dev' <<<"$notice" || fail "the configure's notice names no Debian package"
echo "17-without-googletest: configure: $notice"

run_command=$(section 'Quick start' | grep -m1 '^tools/')
[ -n "$run_command" ] || fail "README.md's quick start names no run command"
output=$(bash -c "$run_command")
grep -qF 'LINES WRITTEN ON TAPE 12' <<<"$output" || fail "$run_command did not show the console report"
echo "17-without-googletest: $run_command works"

prefix=$work/prefix
install_commands=$(section 'Install' | grep '^cmake ' | sed "s|PREFIX|$prefix|g")
[ -n "$install_commands" ] || fail "README.md's Install section holds no cmake command"
bash -ec "$install_commands" >"$work/install.log" || { cat "$work/install.log" >&2; fail "the Install commands failed"; }
for installed in bin/tioconv bin/tiogen bin/tiodump bin/tiopack share/man/man1/tioconv.1 share/man/man1/tiogen.1 share/man/man1/tiodump.1 share/man/man1/tiopack.1; do
  [ -f "$prefix/$installed" ] || fail "the Install commands did not install $installed"
done
mkdir "$work/run"
"$prefix/bin/tiogen" --lines 20000 "$work/run" >/dev/null
(cd "$work/run" && "$prefix/bin/tioconv") | grep -qF 'LINES WRITTEN ON TAPE 12' || fail "the installed tioconv did not run"
echo "17-without-googletest: the Install commands work"

test_command=$(section 'Quick start' | grep -m1 'ctest')
[ -n "$test_command" ] || fail "README.md's quick start names no test command"
if test_output=$(bash -c "$test_command" 2>&1); then
  fail "the test command passed without GoogleTest"
fi
# ctest itself must fail on the placeholder test and show its line.
after_ctest=$(sed -n '/^Test project /,$p' <<<"$test_output")
grep -qF 'GoogleTest.NotFound' <<<"$after_ctest" && grep -qxF "$(sed 's/^-- //' <<<"$notice")" <<<"$after_ctest" ||
  { printf '%s\n' "$test_output" >&2; fail "the test command failed without naming GoogleTest"; }
echo "17-without-googletest: the test command fails: $(grep -m1 -F 'GoogleTest.NotFound' <<<"$after_ctest")"
cd "$source_dir"
