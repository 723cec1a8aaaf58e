#!/usr/bin/env bash
# One window of a layout made by manywindows.sh: as a Slurm job array, task
# k converts the window of line k of TOP/folders.txt; manywindows.sh runs it
# under GNU parallel for each folder, as manywindows.sbatch TOP FOLDER.
#
#   manywindows.sh --layout-only --template FILE --list FILE --levels FILE WINDOWS TOP
#   sbatch --array=1-$(wc -l < TOP/folders.txt) PATH/manywindows.sbatch TOP
#
# (manywindows.sh --layout-only prints the second line with this script's
# path: tools/ of the source tree, or PREFIX/share/tioconv when installed.)
#
# The window is keyed by its folder. Its tioconv.status keeps the exit
# status of its last run: a window whose status is 0 converted and is not
# run again, so resubmitting the array, or a requeued task, runs only the
# windows that failed, stopped or never ran. To convert a window again on
# purpose, remove its tioconv.status (and see the README on reruns first).
#
# A task holds a lock on its window's folder (flock) from before it touches
# any file there until tioconv ends (tioconv inherits it): a second task of
# the same window stops at once with 79, changing nothing. The report and
# standard error go to tioconv.out.part and tioconv.err.part and are renamed
# tioconv.out and tioconv.err when the run ends. A 77 (the window had
# converted, its status lost) counts as done and keeps the reports of the
# run that converted it.
#
# Exit status: 0 converted; tioconv's own status when it failed (128 + N when
# signal N stopped it); 78 converted no line (no line of the list lies in
# the window; 0 when laid out with --allow-empty); 79 another task holds the
# window; 2 a task or folder that does not exist.
#
# Resources, measured with /usr/bin/time -v (taskset to one and to two
# processors) on a window of a whole 10^7-line list, 400 to 800 nm, full
# records too (LINOUT 0, 2.7 GB written): in blocks 2.0 s on one processor
# and 2.1 s on two (the run waits on its writes, not on the conversion),
# record by record 27 s; at most 34 MB resident (10 MB with compact records
# alone), the level tables' 22 MB included. So one
# processor; 100 MB, three times the peak; 10 minutes, twenty times the
# slowest run here, for a slow shared file system.
#SBATCH --job-name=tioconv-windows
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
#SBATCH --mem=100M
#SBATCH --time=00:10:00
#SBATCH --output=slurm-%A_%a.out
set -euo pipefail

say() { [ -n "${SLURM_ARRAY_TASK_ID:-}" ] && [ -z "${given:-}" ] && echo "manywindows: $*" >&2; return 0; }

top=${1:?usage: sbatch --array=1-N manywindows.sbatch TOP (or manywindows.sbatch TOP FOLDER)}
given=${2:-}
if [ -n "$given" ]; then
  folder=$given
else
  task=${SLURM_ARRAY_TASK_ID:?run it as a job array: sbatch --array=1-N}
  folder=$(sed -n "${task}p" "$top/folders.txt")
  [ -n "$folder" ] || { echo "manywindows: task $task: $top/folders.txt has no line $task" >&2; exit 2; }
fi
# shellcheck source=/dev/null
. "$top/settings.sh"
# Every window's units are its folder's own.
unset FORT12 FORT14 FORT93

cd "$folder" || exit 2
exec 9< .
if ! flock -n 9; then
  echo "manywindows: $folder is being converted by another task; nothing done" >&2
  exit 79
fi

# A window that converted: 0, or 78 when it holds no line and that is not allowed.
finished() {
  if [ ! -s fort.12 ] && [ "${ALLOW_EMPTY:-0}" != 1 ]; then
    say "$folder converted no line: no line of the list lies in its window (--allow-empty allows it)"
    exit 78
  fi
  exit 0
}

if [ "$(cat tioconv.status 2>/dev/null)" = 0 ]; then
  say "$folder converted already; nothing done"
  finished
fi

# A stop of the task (Ctrl-C, scancel) reaches tioconv too; the task stays
# to keep what it says.
trap : INT TERM HUP
status=0
"$TIOCONV" > tioconv.out.part 2> tioconv.err.part || status=$?
if [ "$status" -eq 77 ] && [ -e tioconv.out ]; then
  rm -f tioconv.out.part tioconv.err.part
else
  mv -f tioconv.out.part tioconv.out
  mv -f tioconv.err.part tioconv.err
fi
[ "$status" -eq 77 ] && status=0
echo "$status" > tioconv.status.part
mv -f tioconv.status.part tioconv.status
[ "$status" -eq 0 ] && finished
say "$folder: tioconv stopped with $status (its tioconv.err says why)"
exit "$status"
