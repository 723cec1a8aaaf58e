#!/usr/bin/env bash
# Many windows of one line list: one folder per window, each with its own
# units 12, 14 and 93, the line list and the level tables shared; run with
# GNU parallel, or laid out only, for the Slurm array script
# manywindows.sbatch, which converts one window and which the parallel run
# calls for each folder too.
#
#   manywindows.sh [options] WINDOWS TOP
#
# WINDOWS lists one window a line, "WLBEG WLEND [NAME]" in nm (blank lines
# and lines from # on are skipped); NAME, the folder's name under TOP,
# defaults to WLBEG-WLEND. The whole list is read and every window's control
# record made (in a scratch folder) before anything under TOP changes: an
# error names its line, two windows of one name are refused, and nothing is
# laid out or run.
#
# A window is keyed by its folder, never by its place in the list. A folder
# that holds a control record is kept as it is when that record is the one
# the list and options ask now (NLINES aside); for other settings (window,
# IFVAC, LINOUT, grid, template) it is laid out again while its units 12 and
# 14 are still empty, and refused by name, with the command that resets it,
# once it holds lines. Each folder's tioconv.status keeps the exit status of
# its last run: a window whose status is 0 is not run again, so the same
# command again runs only the windows that failed, stopped or never ran.
#
# Exit status: 0 every window converted; 1 to 100 that many windows did not
# (failed, stopped, never ran, or converted no line without --allow-empty;
# 101: more), each failure's standard error in its folder's tioconv.err;
# 2 bad options, a bad list of windows, or a layout that could not be made.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: manywindows.sh [options] WINDOWS TOP
  --template FILE     control record whose other fields every window keeps (required)
  --list FILE         the shared line list, unit 11 (required unless --layout-only)
  --levels FILE       the shared level tables, unit 48 (required unless --layout-only)
  --ifvac N, --linout N, --resolution R, --ratiolg X
                      as tiogen --control-only takes them, for every window
  --jobs N            windows run at once (default: one per processor)
  --allow-empty       a window that converts no line counts as converted
  --record-by-record  write record by record (default: in blocks, FORTBUFFERED=1;
                      the same bytes)
  --layout-only       lay out the folders and TOP/settings.sh, run nothing, and
                      print the sbatch command of the Slurm array
  --tiogen PATH, --tioconv PATH, --tiodump PATH
                      the programs (default: from the source tree, its build/;
                      installed, the ones on PATH)
EOF
}

fail() {
  echo "manywindows: $*" >&2
  exit 2
}

windowsCounted() { if [ "$1" -eq 1 ]; then echo "1 window"; else echo "$1 windows"; fi; }
absolute() { case "$1" in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }

# Run from the source tree (tools/ beside CMakeLists.txt) the script takes
# the programs of the tree's build/; installed (PREFIX/bin, the array script
# in PREFIX/share/tioconv) it takes those on PATH, as a user's shell would.
here=$(cd "$(dirname "$0")" && pwd)
if [ -f "$here/../CMakeLists.txt" ] && [ -f "$here/manywindows.sbatch" ]; then
  arrayScript=$here/manywindows.sbatch
  builtIn=$here/../build
else
  arrayScript=$(cd "$here/.." && pwd)/share/tioconv/manywindows.sbatch
  builtIn=
fi
program() {  # the tree's build of $1 (a path under build/), else the program on PATH
  if [ -n "$builtIn" ] && [ -x "$builtIn/$1" ]; then (cd "$builtIn" && absolute "$1"); else command -v "${1##*/}" || true; fi
}

template='' list='' levels='' jobs='' layoutOnly=0 allowEmpty=0 buffered=1
tiogen=$(program tools/tiogen)
tiodump=$(program tools/tiodump)
tioconv=$(program tioconv)
controlOptions=()
positional=()
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) usage; exit 0 ;;
    --template|--list|--levels|--jobs|--ifvac|--linout|--resolution|--ratiolg|--tiogen|--tioconv|--tiodump)
      [ $# -ge 2 ] || fail "$1 needs a value"
      case "$1" in
        --template) template=$2 ;;
        --list) list=$2 ;;
        --levels) levels=$2 ;;
        --jobs) jobs=$2 ;;
        --tiogen) tiogen=$2 ;;
        --tioconv) tioconv=$2 ;;
        --tiodump) tiodump=$2 ;;
        *) controlOptions+=("$1" "$2") ;;
      esac
      shift 2 ;;
    --layout-only) layoutOnly=1; shift ;;
    --allow-empty) allowEmpty=1; shift ;;
    --record-by-record) buffered=0; shift ;;
    -*) fail "unknown option $1 (manywindows.sh --help shows the usage)" ;;
    *) positional+=("$1"); shift ;;
  esac
done
[ ${#positional[@]} -eq 2 ] || fail "give WINDOWS and TOP (manywindows.sh --help shows the usage)"
windows=${positional[0]}
top=${positional[1]}

# Everything a run needs is checked before anything is made.
[ -n "$template" ] || fail "--template FILE is required: the control record every window starts from"
[ -r "$template" ] || fail "cannot read the template $template"
[ -r "$windows" ] || fail "cannot read the list of windows $windows"
if [ "$layoutOnly" = 0 ]; then
  { [ -n "$list" ] && [ -n "$levels" ]; } || fail "--list and --levels are required to run the windows"
  parallel --version 2>/dev/null | grep -q "GNU parallel" || fail "needs GNU parallel (Debian: parallel)"
fi
[ -z "$list" ] || [ -r "$list" ] || fail "cannot read the line list $list (--list)"
[ -z "$levels" ] || [ -r "$levels" ] || fail "cannot read the level tables $levels (--levels)"
for name in tiogen tiodump tioconv; do
  path=${!name}
  [ -n "$path" ] || fail "$name is not on PATH (give --$name PATH)"
  [ -x "$path" ] || fail "cannot run $name: $path (give --$name PATH)"
  printf -v "$name" '%s' "$(absolute "$path")"
done
[ -f "$arrayScript" ] || fail "the array script is not where it belongs: $arrayScript"
template=$(absolute "$template")

scratch=$(mktemp -d "${TMPDIR:-/tmp}/manywindows.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# The list, line by line: WLBEG WLEND [NAME]; every error names its line,
# and all of them are said before the script stops.
wlbegs=() wlends=() names=() lineNumbers=()
declare -A lineOfName=()
listErrors=0
listError() {
  echo "manywindows: $windows:$1: ${*:2}" >&2
  listErrors=$((listErrors + 1))
}
isWavelength() { [[ $1 =~ ^([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?$ ]]; }
readWindows() {
  local number=0 text wlbeg wlend name rest
  while IFS= read -r text || [ -n "$text" ]; do
    number=$((number + 1))
    read -r wlbeg wlend name rest <<< "${text%%#*}" || true
    [ -n "$wlbeg" ] || continue
    if [ -z "$wlend" ]; then
      listError "$number" "'$wlbeg' is not a window: give WLBEG WLEND [NAME], two wavelengths in nm and a folder name, separated by blanks"
      continue
    fi
    [ -z "$rest" ] || { listError "$number" "'$rest' after the NAME: give WLBEG WLEND [NAME]"; continue; }
    isWavelength "$wlbeg" || { listError "$number" "WLBEG '$wlbeg' is not a wavelength in nm"; continue; }
    isWavelength "$wlend" || { listError "$number" "WLEND '$wlend' is not a wavelength in nm"; continue; }
    awk -v a="$wlbeg" -v b="$wlend" 'BEGIN { exit !(a + 0 < b + 0) }' ||
      { listError "$number" "WLBEG $wlbeg is not below WLEND $wlend"; continue; }
    name=${name:-$wlbeg-$wlend}
    case "$name" in
      */*|.*|-*|folders.txt*|settings.sh*)
        listError "$number" "'$name' cannot name a window's folder (no /, no leading . or -, not TOP's folders.txt or settings.sh)"
        continue ;;
    esac
    if [ -n "${lineOfName[$name]:-}" ]; then
      listError "$number" "the name $name is line ${lineOfName[$name]}'s already: two windows cannot share a folder (give one of them another NAME)"
      continue
    fi
    lineOfName[$name]=$number
    wlbegs+=("$wlbeg") wlends+=("$wlend") names+=("$name") lineNumbers+=("$number")
  done < "$windows"
}

# Every window's control record as the list and options ask it now, made
# by tiogen in the scratch folder: what a folder is laid out with, and what
# an existing folder's record is compared with.
makeAskedRecords() {
  local k said
  for k in "${!names[@]}"; do
    if ! said=$("$tiogen" --control-only --template "$template" --window "${wlbegs[k]}:${wlends[k]}" \
                  "${controlOptions[@]}" "$scratch/$k" 2>&1 >/dev/null); then
      listError "${lineNumbers[k]}" "the window ${wlbegs[k]} ${wlends[k]} cannot be laid out: ${said#tiogen: }"
    fi
  done
}

# The fields, NLINES aside, where the control record $1 differs from $2, as
# "FIELD held, now asked asked"; nothing when they agree.
fieldsDiffering() {
  { "$tiodump" --csv "$1" && "$tiodump" --csv "$2"; } |
    awk -F, 'NR == 1 { split($0, field) } NR == 2 { split($0, held) }
             NR == 4 { n = split($0, asked)
                       for (i = 1; i <= n; i++)
                         if (field[i] != "NLINES" && held[i] != asked[i]) {
                           printf "%s%s %s, now asked %s", sep, field[i], held[i], asked[i]; sep = "; " } }'
}

# Units 12 and 14 empty (or absent) and no run begun: nothing to lose.
unitsStillEmpty() { [ ! -s "$1/fort.12" ] && [ ! -s "$1/fort.14" ] && [ ! -e "$1/fort.93-journal" ]; }

# What each window's folder needs: "new" (no control record yet), "kept"
# (its record is the one asked), "again" (other settings, units still
# empty); a folder holding lines for other settings is refused by name.
plans=()
planFolders() {
  local k folder differing
  for k in "${!names[@]}"; do
    folder=$top/${names[k]}
    if [ ! -s "$folder/fort.93" ]; then plans+=(new); continue; fi
    if ! differing=$(fieldsDiffering "$folder/fort.93" "$scratch/$k/fort.93" 2>&1); then
      listError "${lineNumbers[k]}" "the window ${names[k]}: its control record $folder/fort.93 cannot be read: $differing"
      plans+=(refused)
    elif [ -z "$differing" ]; then
      plans+=(kept)
    elif unitsStillEmpty "$folder"; then
      plans+=(again)
    else
      listError "${lineNumbers[k]}" "the window ${names[k]} holds lines converted for other settings: $differing;" \
        "to convert it as the list asks now, move its folder aside and run the same command again:" \
        "mv $(printf %q "$folder") $(printf %q "$folder.old")"
      plans+=(refused)
    fi
  done
}

# The folders laid out, TOP/folders.txt (one folder a line, task k runs line
# k) and TOP/settings.sh (what every run needs), each written whole and
# renamed into place.
layOut() {
  local k folder
  for k in "${!names[@]}"; do
    folder=$top/${names[k]}
    case "${plans[k]}" in
      new) mkdir -p "$folder" && cp "$scratch/$k/fort.93" "$folder/fort.93" && : >> "$folder/fort.12" && : >> "$folder/fort.14" ;;
      again)
        # Held by no task: a window being converted is not laid out under it.
        exec 8< "$folder"
        flock -n 8 || fail "$windows:${lineNumbers[k]}: the window ${names[k]} is being converted by another task; nothing laid out again"
        rm -f "$folder/tioconv.status" "$folder/tioconv.out" "$folder/tioconv.err" "$folder/fort.93-lastrun"
        cp "$scratch/$k/fort.93" "$folder/fort.93.part" && mv -f "$folder/fort.93.part" "$folder/fort.93"
        exec 8<&- ;;
    esac
  done
  printf '%s\n' "${names[@]/#/$top/}" > "$top/folders.txt.part"
  mv -f "$top/folders.txt.part" "$top/folders.txt"
  {
    printf 'export FORT11=%q\n' "$( [ -n "$list" ] && absolute "$list" )"
    printf 'export FORT48=%q\n' "$( [ -n "$levels" ] && absolute "$levels" )"
    printf 'export FORTBUFFERED=%q\n' "$buffered"
    printf 'TIOCONV=%q\n' "$tioconv"
    printf 'ALLOW_EMPTY=%q\n' "$allowEmpty"
  } > "$top/settings.sh.part"
  mv -f "$top/settings.sh.part" "$top/settings.sh"
}

stopOnListErrors() {
  [ "$listErrors" -eq 0 ] || fail "$windows: $listErrors $( [ "$listErrors" -eq 1 ] && echo error || echo errors) (above); nothing laid out or run"
}
readWindows
stopOnListErrors
[ ${#names[@]} -gt 0 ] || fail "$windows lists no window"
makeAskedRecords
stopOnListErrors
top=$(absolute "$top")
planFolders
stopOnListErrors
mkdir -p "$top" || fail "cannot make the folder $top"
layOut
declare -A planned=([new]=0 [again]=0 [kept]=0)
for plan in "${plans[@]}"; do planned[$plan]=$((planned[$plan] + 1)); done
echo "manywindows: $(windowsCounted ${#names[@]}) under $top (${planned[new]} laid out," \
     "${planned[again]} laid out again for new settings, ${planned[kept]} kept as they were)"
if [ "$layoutOnly" = 1 ]; then
  echo "manywindows: then: sbatch --array=1-${#names[@]} $(printf %q "$arrayScript") $(printf %q "$top")"
  exit 0
fi

# The runs, one per folder; the count is taken from the folders afterwards,
# whatever ended parallel (a signal, a kill), once no task holds a window.
stoppedBy=
trap 'stoppedBy=SIGINT' INT
trap 'stoppedBy=SIGTERM' TERM
trap 'stoppedBy=SIGHUP' HUP
parallel --will-cite ${jobs:+--jobs "$jobs"} -q bash "$arrayScript" "$top" :::: "$top/folders.txt" > /dev/null || true

# Up to 20 names of a kind, then how many more.
named() {
  local count=$# shown
  shown=$(printf '%s\n' "$@" | head -n 20 | paste -sd ' ')
  [ "$count" -le 20 ] && echo "$shown" || echo "$shown and $((count - 20)) more"
}
converted=() empty=() failed=() stopped=() notRun=()
for name in "${names[@]}"; do
  folder=$top/$name
  flock "$folder" true 2>/dev/null || true
  status=$(cat "$folder/tioconv.status" 2>/dev/null || true)
  case "$status" in
    0) if [ -s "$folder/fort.12" ]; then converted+=("$name"); else empty+=("$name"); fi ;;
    '') notRun+=("$name") ;;
    *) if [ "$status" -gt 128 ] 2>/dev/null; then stopped+=("$name"); else failed+=("$name (status $status)"); fi ;;
  esac
done
[ "$allowEmpty" = 1 ] && converted+=("${empty[@]}") && empty=()
left=$(( ${#empty[@]} + ${#failed[@]} + ${#stopped[@]} + ${#notRun[@]} ))
if [ "$left" -eq 0 ]; then
  echo "manywindows: every window converted ($(windowsCounted ${#names[@]}) under $top)"
  exit 0
fi
{
  echo "manywindows: $left of $(windowsCounted ${#names[@]}) not converted${stoppedBy:+ (the script was stopped by $stoppedBy)}:"
  [ ${#failed[@]} -eq 0 ] || echo "  failed, their tioconv.err says why: $(named "${failed[@]}")"
  [ ${#stopped[@]} -eq 0 ] || echo "  stopped by a signal: $(named "${stopped[@]}")"
  [ ${#notRun[@]} -eq 0 ] || echo "  never ran: $(named "${notRun[@]}")"
  [ ${#empty[@]} -eq 0 ] || echo "  empty, no line of the list in their window (nm; --allow-empty counts them converted): $(named "${empty[@]}")"
  echo "manywindows: the same command again runs the windows that failed, stopped or never ran${empty[0]:+;" an empty window is laid out again when its line in the list changes"}"
} >&2
exit $(( left > 100 ? 101 : left ))
