#!/usr/bin/env bash
# cmake --install into a fresh prefix, then the installed programs on the
# demo's data set: the installed tioconv must convert it exactly as the one
# in the build tree does (same report, same files), and the manual pages
# must be where man looks for them: through MANPATH, and without it once
# PREFIX/bin is on the PATH (man derives PREFIX/share/man from it), and so
# must the build tree's, with the build directory on the PATH. The
# pages of the tree open with man -l as they are, without a warning from
# groff, and the installed ones carry the version.
#
# usage: install_check.sh CMAKE BUILD_DIR BUILD_TIOCONV
set -euo pipefail
cmake_command=$1
build_dir=$2
build_tioconv=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

"$cmake_command" --install "$build_dir" --prefix "$prefix" >"$work/install.log"
for installed in bin/tioconv bin/tiogen bin/tiodump bin/tiopack bin/manywindows.sh share/tioconv/manywindows.sbatch share/man/man1/tioconv.1 share/man/man1/tiogen.1 share/man/man1/tiodump.1 share/man/man1/tiopack.1; do
  [ -f "$prefix/$installed" ] || { echo "not installed: $installed" >&2; cat "$work/install.log" >&2; exit 1; }
done
[ "$("$prefix/bin/tioconv" --version)" = "$("$build_tioconv" --version)" ]
source_dir=$(cd "$(dirname "$0")/.." && pwd)
version=$("$build_tioconv" --version | sed 's/^tioconv //')
for page in tioconv tiogen tiodump tiopack; do
  head -n 1 "$prefix/share/man/man1/$page.1" | grep -qF "\"tioconv $version\"" ||
    { echo "the installed $page.1 does not carry version $version" >&2; exit 1; }
done
if command -v man >/dev/null 2>&1; then
  for page in tioconv tiogen tiodump tiopack; do
    MANPATH=$prefix/share/man man -w $page | grep -qxF "$prefix/share/man/man1/$page.1"
    (unset MANPATH; PATH=$prefix/bin:$PATH man -w $page) | grep -qxF "$prefix/share/man/man1/$page.1"
    (unset MANPATH; PATH=$build_dir:$PATH man -w $page) | grep -qxF "$build_dir/man/man1/$page.1"
    MANWIDTH=80 man -l "$source_dir/man/$page.1" >/dev/null
  done
fi
if command -v groff >/dev/null 2>&1; then
  for page in tioconv tiogen tiodump tiopack; do
    warnings=$(groff -man -ww -z "$source_dir/man/$page.1" 2>&1)
    [ -z "$warnings" ] || { echo "man/$page.1: $warnings" >&2; exit 1; }
  done
fi

# The demo's data set (tools/demo.sh), twice: tiogen writes the same bytes.
for copy in installed built; do
  "$prefix/bin/tiogen" --lines 1000000 --range 400:800 --window 500:510 --ifvac 1 --seed 1 "$work/$copy" >/dev/null
done
(cd "$work/installed" && "$prefix/bin/tioconv" >../installed.out)
(cd "$work/built" && "$build_tioconv" >../built.out)
grep -qxF '      9511 LINES WRITTEN ON TAPE 12' "$work/installed.out"
cmp "$work/installed.out" "$work/built.out"
for unit in 11 12 14 48 93; do
  cmp "$work/installed/fort.$unit" "$work/built/fort.$unit"
done
"$prefix/bin/tiodump" --records 9511 "$work/installed/fort.12" >/dev/null

# The installed many-windows script takes the programs on PATH and names the
# installed array script, whose task converts the window as tioconv alone.
echo "500 510 w500" > "$work/windows.txt"
laidOut=$(PATH=$prefix/bin:/usr/bin:/bin manywindows.sh --layout-only --template "$work/installed/fort.93" \
  --list "$work/installed/fort.11" --levels "$work/installed/fort.48" "$work/windows.txt" "$work/windows")
grep -qxF "TIOCONV=$prefix/bin/tioconv" "$work/windows/settings.sh"
grep -qF "sbatch --array=1-1 $prefix/share/tioconv/manywindows.sbatch $work/windows" <<< "$laidOut"
SLURM_ARRAY_TASK_ID=1 bash "$prefix/share/tioconv/manywindows.sbatch" "$work/windows"
cmp "$work/windows/w500/fort.12" "$work/built/fort.12"
echo "installed into $prefix: tioconv, tiogen, tiodump, manywindows.sh and their manual pages; the demo data converts as in the build tree"
