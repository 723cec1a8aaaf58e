#!/usr/bin/env bash
# The windows laid out by tools/manywindows.sh --layout-only, as a Slurm job
# array: task k converts the window of line k of TOP/folders.txt.
#
#   tools/manywindows.sh --layout-only --template FILE --list FILE --levels FILE WINDOWS TOP
#   sbatch --array=1-$(wc -l < TOP/folders.txt) tools/manywindows.sbatch TOP
#
# Like the job log of manywindows.sh, each folder's tioconv.status keeps the
# exit status of its last run: a task whose window already converted (0)
# does nothing, so resubmitting the array, or a requeued task, runs only the
# windows that failed or never ran. To convert a window again on purpose,
# remove its tioconv.status (and see the README on reruns first).
#SBATCH --job-name=tioconv-windows
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=2
#SBATCH --mem=200M
#SBATCH --time=00:30:00
#SBATCH --output=slurm-%A_%a.out
set -euo pipefail

top=${1:?usage: sbatch --array=1-N tools/manywindows.sbatch TOP}
task=${SLURM_ARRAY_TASK_ID:?run it as a job array: sbatch --array=1-N}
folder=$(sed -n "${task}p" "$top/folders.txt")
[ -n "$folder" ] || { echo "manywindows: task $task: $top/folders.txt has no line $task" >&2; exit 2; }
# shellcheck source=/dev/null
. "$top/settings.sh"

cd "$folder"
if [ "$(cat tioconv.status 2>/dev/null)" = 0 ]; then
  echo "manywindows: $folder converted already; nothing done"
  exit 0
fi
status=0
"$TIOCONV" > tioconv.out 2> tioconv.err || status=$?
# 77: the window had already converted (its status was lost): done.
[ "$status" -eq 77 ] && status=0
echo "$status" > tioconv.status
exit "$status"
