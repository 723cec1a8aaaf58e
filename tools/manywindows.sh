#!/usr/bin/env bash
# Many windows of one line list: one folder per window, each with its own
# units 12, 14 and 93, the line list and the level tables shared; run with
# GNU parallel, or laid out only, for tools/manywindows.sbatch.
#
#   tools/manywindows.sh [options] WINDOWS TOP
#
# WINDOWS lists one window a line, "WLBEG WLEND [NAME]" in nm (blank lines
# and lines from # on are skipped); NAME, the folder's name under TOP,
# defaults to WLBEG-WLEND. A folder that already holds a control record is
# left as it is: laying out again adds the windows appended to the list and
# changes nothing else.
#
# The windows run with GNU parallel and a job log, TOP/joblog, with
# --resume-failed: running the same command again runs only the windows
# that failed or never ran, so a window that finished is never appended
# twice (and where the job log is lost, tioconv itself refuses a finished
# window with 77, which counts here as done).
# Exit status: 0 every window converted; 1 to 100 that many windows
# failed (101: more), each failure's standard error in its folder's
# tioconv.err; 2 bad options or a layout that could not be made.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: tools/manywindows.sh [options] WINDOWS TOP
  --template FILE     control record whose other fields every window keeps (required)
  --list FILE         the shared line list, unit 11 (required unless --layout-only)
  --levels FILE       the shared level tables, unit 48 (required unless --layout-only)
  --ifvac N, --linout N, --resolution R, --ratiolg X
                      as tiogen --control-only takes them, for every window
  --jobs N            windows run at once (default: one per processor)
  --layout-only       lay out the folders and TOP/settings.sh, run nothing
                      (then: sbatch --array=1-$(wc -l < TOP/folders.txt) tools/manywindows.sbatch TOP)
  --tiogen PATH, --tioconv PATH
                      the programs (default: the build next to this script, else PATH)
EOF
}

fail() {
  echo "manywindows: $*" >&2
  exit 2
}

here=$(cd "$(dirname "$0")" && pwd)
program() {  # the build's program beside this script, else the one on PATH
  if [ -x "$here/../build/$1" ]; then echo "$here/../build/$1"; else command -v "${1##*/}" || echo "${1##*/}"; fi
}

template= list= levels= jobs= layoutOnly=0
tiogen=$(program tools/tiogen)
tioconv=$(program tioconv)
controlOptions=()
positional=()
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) usage; exit 0 ;;
    --template|--list|--levels|--jobs|--ifvac|--linout|--resolution|--ratiolg|--tiogen|--tioconv)
      [ $# -ge 2 ] || fail "$1 needs a value"
      case "$1" in
        --template) template=$2 ;;
        --list) list=$2 ;;
        --levels) levels=$2 ;;
        --jobs) jobs=$2 ;;
        --tiogen) tiogen=$2 ;;
        --tioconv) tioconv=$2 ;;
        *) controlOptions+=("$1" "$2") ;;
      esac
      shift 2 ;;
    --layout-only) layoutOnly=1; shift ;;
    -*) fail "unknown option $1 (tools/manywindows.sh --help shows the usage)" ;;
    *) positional+=("$1"); shift ;;
  esac
done
[ ${#positional[@]} -eq 2 ] || fail "give WINDOWS and TOP (tools/manywindows.sh --help shows the usage)"
windows=${positional[0]}
top=${positional[1]}
[ -n "$template" ] || fail "--template FILE is required: the control record every window starts from"
[ -r "$windows" ] || fail "cannot read the list of windows $windows"
if [ "$layoutOnly" = 0 ]; then
  [ -n "$list" ] && [ -n "$levels" ] || fail "--list and --levels are required to run the windows"
  parallel --version 2>/dev/null | grep -q "GNU parallel" || fail "needs GNU parallel (Debian: parallel)"
fi

absolute() { case "$1" in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
mkdir -p "$top"
top=$(cd "$top" && pwd)
template=$(absolute "$template")

# One folder per window, in the list's order; TOP/folders.txt names them,
# one a line, for parallel and for the array tasks (task k runs line k).
folders=$top/folders.txt.new
: > "$folders"
while read -r wlbeg wlend name rest; do
  case "$wlbeg" in ''|'#'*) continue ;; esac
  [ -n "$wlend" ] || fail "$windows: the window '$wlbeg' has no WLEND"
  folder=$top/${name:-$wlbeg-$wlend}
  if [ ! -s "$folder/fort.93" ]; then
    "$tiogen" --control-only --template "$template" --window "$wlbeg:$wlend" "${controlOptions[@]}" "$folder" >/dev/null ||
      fail "the window $wlbeg $wlend could not be laid out (tiogen said why above)"
  fi
  echo "$folder" >> "$folders"
done < <(sed 's/#.*//' "$windows")
mv "$folders" "$top/folders.txt"
[ -s "$top/folders.txt" ] || fail "$windows lists no window"

# What every run needs, for this script's runs and the array tasks alike.
{
  printf 'export FORT11=%q\n' "$( [ -n "$list" ] && absolute "$list" )"
  printf 'export FORT48=%q\n' "$( [ -n "$levels" ] && absolute "$levels" )"
  printf 'TIOCONV=%q\n' "$tioconv"
} > "$top/settings.sh"
echo "manywindows: $(wc -l < "$top/folders.txt") windows laid out under $top"
[ "$layoutOnly" = 0 ] || exit 0

# shellcheck source=/dev/null
. "$top/settings.sh"
export TIOCONV
status=0
parallel --will-cite --joblog "$top/joblog" --resume-failed ${jobs:+--jobs "$jobs"} \
  'cd {} && { "$TIOCONV" > tioconv.out 2> tioconv.err; s=$?; [ "$s" -eq 77 ] && s=0; exit "$s"; }' :::: "$top/folders.txt" || status=$?
if [ "$status" -eq 0 ]; then
  echo "manywindows: every window converted (job log: $top/joblog)"
else
  echo "manywindows: $status windows failed: their tioconv.err says why, $top/joblog which they are;" \
       "the same command again runs only those" >&2
fi
exit "$status"
