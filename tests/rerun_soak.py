#!/usr/bin/python3
"""Rerun soak: runs stopped at random moments, then simply run again.

Makes one data set with tiogen and an initial state of units 12, 14 and 93
that already holds the records of two earlier runs on other windows, one
with LINOUT 0 and one with LINOUT -1 (so unit 14 holds fewer records than
unit 12, and NLINES counts unit 12). For each setting (record by record or
block-buffered, LINOUT 0 or -1) one uninterrupted run from that state gives
the expected final state: units 12, 14 and 93, status 0.

Then, many times: restore the initial state, start the run, stop it at a
random moment between its start and the end an uninterrupted run of its
setting reaches, with SIGTERM, SIGKILL or SIGTERM twice back to back, and
run tioconv again plainly, in the same environment, until a run exits 0
(at most three reruns). A rerun that refuses must name the command that
mends the files on the line before its "severe (N)" line, after
"mend with: "; that command is run as printed with sh -c (tiodump on the
PATH), then tioconv again. After the run that exits 0, units 12, 14 and 93
must be byte for byte the expected final state, and the run directory must
hold nothing but the five unit files.

One check class runs each setting without a stop: its final states must
match whatever tioconv does about reruns, or the harness is wrong. --undo-by-hand checks the
rest of the harness on a build that does not undo an interrupted run: before
the first rerun it cuts units 12 and 14 back to the initial state's lengths
and puts back its unit 93, as the rerun itself should, and then every stop
must pass too.

A run stopped after it had made its end final (units as expected, only the
note of the finished run beside them) but before it exited 0 cannot be told
from one that ended by its status; its rerun is refused with 77 (a repeat of
a finished run), changing nothing, and the soak takes that refusal as the
rerun's end. A run whose rerun converted the window again all the same is
counted apart ("stopped after commit") and fails nothing, as before; it
should no longer occur.

The record-by-record setting converts the first --record-lines lines of the
list, the block-buffered one the first --block-lines, so that the runs of
both modes take a fraction of a second.

Prints one line per class (stop, mode, LINOUT) and a verdict line; the exit
status is 1 when any final state differs, a rerun refuses without a command,
a command fails, no rerun exits 0, a file is left behind, or fewer runs than
--runs were stopped (they kept ending before their moment).

usage: rerun_soak.py [--runs N] [--seed S] [--undo-by-hand] [--tioconv PATH]
                     [--tiogen PATH] [--tools DIR] [--work DIR] [--keep] ...
"""

import argparse
import math
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ beside the tests
from soakkit import (COMPACT_FRAMED, FULL_FRAMED, LIST_RANGE, OFFSET_LINOUT, OFFSET_NLINES, OFFSET_WLBEG, ROOT,
                     Findings, Setting, add_program_arguments, add_work_arguments, control_field, environment,
                     finish_arguments, first_difference, generate, hang_limit, make_settings, patch_control,
                     random_moment, read_bytes, records, same_bytes, setting_environment, shuffled_rounds, start,
                     wait_for, wavelength_of_line, work_directory)

UNITS = ("fort.11", "fort.12", "fort.14", "fort.48", "fort.93")
OUTPUTS = (("fort.12", COMPACT_FRAMED), ("fort.14", FULL_FRAMED), ("fort.93", None))

# The earlier runs whose records the initial state holds: (WLBEG, WLEND, LINOUT),
# above the windows of the runs under test, which start with the list.
EARLIER_RUNS = ((790.0, 792.0, 0), (795.0, 797.0, -1))

MAX_RERUNS = 3
MEND_MARKER = "mend with: "
SEVERE = re.compile(r"severe \(\d+\)")
NO_STOP = "no stop"
KINDS = ("SIGTERM", "SIGKILL", "SIGTERM twice")
# The status of a run refused as the repeat of the finished run whose note
# lies beside the control record: the files are already final.
REPEAT_REFUSED = 77
FINISHED_RUN_NOTE = "fort.93-lastrun"
FINDINGS = ("differ", "stopped after commit", "refused", "mend failed", "unfinished", "left files", "hung")
SHOWN_ONLY = ("stopped after commit",)  # counted and shown, never a failure
TIGHT_GAP = 200.0  # microseconds: two SIGTERMs at most this far apart count as back to back
SHOWN_PER_CLASS = 5  # findings printed in full per class; the rest only counted


class Runner:
    """Runs tioconv in one run directory holding the five unit files (units
    11 and 48 linked from the data set); its output goes elsewhere, so that
    the run directory's listing is tioconv's own doing."""

    def __init__(self, tioconv, tools, data, work):
        self.tioconv = tioconv
        self.directory = os.path.join(work, "run")
        self.capture = os.path.join(work, "capture")
        os.makedirs(self.directory)
        os.makedirs(self.capture)
        for unit in ("fort.11", "fort.48"):
            os.link(os.path.join(data, unit), self.file(unit))
        self.env = environment()
        self.mend_env = dict(self.env, PATH=tools + os.pathsep + self.env.get("PATH", "/usr/bin:/bin"))

    def file(self, name):
        return os.path.join(self.directory, name)

    def restore(self, state, control):
        """Units 12 and 14 from `state`, unit 93 from `control`, nothing else
        but units 11 and 48 in the run directory."""
        for name in os.listdir(self.directory):
            if name not in ("fort.11", "fort.48"):
                path = self.file(name)
                if os.path.isdir(path) and not os.path.islink(path):
                    shutil.rmtree(path)
                else:
                    os.remove(path)
        for unit in ("fort.12", "fort.14"):
            shutil.copyfile(os.path.join(state, unit), self.file(unit))
        shutil.copyfile(control, self.file("fort.93"))

    def start(self, setting):
        """SIGTERM at its default action."""
        return start(self.tioconv, self.directory, setting_environment(self.env, setting),
                     os.path.join(self.capture, "stdout"), os.path.join(self.capture, "stderr"), [signal.SIGTERM])

    def run(self, setting, seconds):
        """One plain run to its end: (status or None when hung, standard error)."""
        code = wait_for(self.start(setting), seconds)
        return code, read_bytes(os.path.join(self.capture, "stderr")).decode(errors="replace")

    def mend(self, setting, command):
        """The command a refusal named, run as printed: (status, its output)."""
        done = subprocess.run(["sh", "-c", command], cwd=self.directory, env=setting_environment(self.mend_env, setting),
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        return done.returncode, done.stdout.decode(errors="replace").strip()

    def keep(self, destination):
        os.makedirs(destination)
        for unit, _ in OUTPUTS:
            shutil.copyfile(self.file(unit), os.path.join(destination, unit))


# ---------------------------------------------------------------- states


def set_window(control, wlbeg, wlend, linout):
    patch_control(control, OFFSET_WLBEG, "<dd", wlbeg, wlend)
    patch_control(control, OFFSET_LINOUT, "<i", linout)


def make_initial_state(runner, data, work):
    """Units 12, 14 and 93 after the earlier runs, run one after the other
    on empty outputs; returns their directory."""
    empty = os.path.join(work, "empty")
    os.makedirs(empty)
    for unit in ("fort.12", "fort.14"):
        open(os.path.join(empty, unit), "wb").close()
    runner.restore(empty, os.path.join(data, "fort.93"))
    plain = Setting("earlier", False, 0, None)
    for wlbeg, wlend, linout in EARLIER_RUNS:
        set_window(runner.file("fort.93"), wlbeg, wlend, linout)
        code, stderr = runner.run(plain, 600)
        if code != 0:
            sys.exit(f"rerun soak: the earlier run on {wlbeg:g}:{wlend:g} nm ended with {code}: {stderr}")
    initial = os.path.join(work, "initial")
    runner.keep(initial)
    compact = records(os.path.join(initial, "fort.12"), COMPACT_FRAMED)
    full = records(os.path.join(initial, "fort.14"), FULL_FRAMED)
    (nlines,) = control_field(os.path.join(initial, "fort.93"), OFFSET_NLINES, "<i")
    if not 0 < full < compact or nlines != compact:
        sys.exit(f"rerun soak: the earlier runs left {compact} compact and {full} full records, NLINES {nlines}")
    return initial


def make_rerun_settings(data, initial, record_lines, block_lines):
    """The four runs under test, each with the initial state's unit 93 given
    its window (the list's first lines) and LINOUT."""
    wlend = {buffered: wavelength_of_line(os.path.join(data, "fort.11"), block_lines if buffered else record_lines)
             for buffered in (False, True)}

    def window(control, buffered):
        patch_control(control, OFFSET_WLBEG, "<dd", LIST_RANGE[0], wlend[buffered])

    return make_settings(os.path.join(initial, "fort.93"), initial, window)


def make_expected(runner, setting, initial, work):
    """Two uninterrupted runs from the initial state: the same bytes, status
    0; the second one's files and the shorter time are the setting's."""
    kept = []
    setting.seconds = math.inf
    for attempt in (1, 2):
        runner.restore(initial, setting.control)
        start = time.monotonic()
        code, stderr = runner.run(setting, 600)
        setting.seconds = min(setting.seconds, time.monotonic() - start)
        if code != 0:
            sys.exit(f"rerun soak: the uninterrupted run {setting.name} ended with {code}: {stderr}")
        kept.append(os.path.join(work, f"expected{attempt}." + setting.stem()))
        runner.keep(kept[-1])
    if describe_differences(kept[0], kept[1]):
        sys.exit(f"rerun soak: two uninterrupted runs {setting.name} wrote different bytes: "
                 + "; ".join(describe_differences(kept[0], kept[1])))
    shutil.rmtree(kept[0])
    setting.reference = kept[1]


def describe_differences(directory, expected):
    """How units 12, 14 and 93 of `directory` differ from the expected ones."""
    found = []
    for unit, size in OUTPUTS:
        path, reference = os.path.join(directory, unit), os.path.join(expected, unit)
        if same_bytes(path, reference):
            continue
        if size is None:
            (nlines,) = control_field(path, OFFSET_NLINES, "<i")
            (wanted,) = control_field(reference, OFFSET_NLINES, "<i")
            found.append(f"{unit} NLINES {nlines:,}, expected {wanted:,}")
            continue
        length, wanted = os.path.getsize(path), os.path.getsize(reference)
        text = f"{unit} {length // size:,} records, expected {wanted // size:,}"
        if length % size:
            text += f", ending {length % size} bytes into a record"
        differs = first_difference(path, reference, min(length, wanted))
        if differs is not None:
            text += f", first differing in record {differs // size + 1:,}"
        found.append(text)
    return found


# ---------------------------------------------------------------- trials


def stop(child, kind):
    """Sends the stop; returns the microseconds two SIGTERMs took, else 0."""
    if kind == "SIGKILL":
        os.kill(child.pid, signal.SIGKILL)
        return 0.0
    begun = time.perf_counter_ns()
    os.kill(child.pid, signal.SIGTERM)
    if kind == "SIGTERM twice":
        os.kill(child.pid, signal.SIGTERM)
    return (time.perf_counter_ns() - begun) / 1000.0


def mend_command(stderr):
    """The command a refusal names: the text after the marker on the line
    before its "severe (N)" line."""
    lines = [line.rsplit("\r", 1)[-1] for line in stderr.splitlines()]
    for before, line in zip(lines, lines[1:]):
        if SEVERE.search(line) and MEND_MARKER in before:
            return before.split(MEND_MARKER, 1)[1].strip()
    return None


def rerun(runner, setting):
    """Plain reruns until one exits 0: (reruns, mends, finding or None)."""
    mends = 0
    hang = hang_limit(setting)
    for attempt in range(1, MAX_RERUNS + 1):
        code, stderr = runner.run(setting, hang)
        if code == 0 or code == REPEAT_REFUSED:
            return attempt, mends, None
        if code is None:
            return attempt, mends, ("hung", f"rerun {attempt} hung")
        command = mend_command(stderr)
        if command is None:
            last = stderr.strip().splitlines()[-2:] or ["(no standard error)"]
            return attempt, mends, ("refused", f"rerun {attempt} ended {code}, no command to mend: " + " | ".join(last))
        status, output = runner.mend(setting, command)
        mends += 1
        if status != 0:
            return attempt, mends, ("mend failed", f"`{command}` ended {status}: {output}")
    return MAX_RERUNS, mends, ("unfinished", f"{MAX_RERUNS} reruns, the last ended {code}")


def left_files(runner):
    # What a mend cut, kept beside its unit (tiodump --repair), is the mend's
    # own doing, not the run's.
    names = sorted(name for name in set(os.listdir(runner.directory)) - set(UNITS) - {FINISHED_RUN_NOTE}
                   if not re.fullmatch(r"fort\.1[24]\.cut-\d+(-\d+)?", name))
    return [f"{name} ({os.path.getsize(runner.file(name))} bytes)" for name in names]


def undo_by_hand(runner, setting, initial):
    for unit in ("fort.12", "fort.14"):
        os.truncate(runner.file(unit), os.path.getsize(os.path.join(initial, unit)))
    shutil.copyfile(setting.control, runner.file("fort.93"))


def final_findings(runner, setting, counted):
    """What is wrong with the run directory after the run that exited 0;
    `counted`: the stopped run had already left the final state."""
    findings = []
    differences = describe_differences(runner.directory, setting.reference)
    if differences and counted:
        findings.append(("stopped after commit", "the stopped run had left the final state and no journal; "
                         "after the rerun: " + "; ".join(differences)))
    elif differences:
        findings.append(("differ", "; ".join(differences)))
    left = left_files(runner)
    if left:
        findings.append(("left files", ", ".join(left)))
    return findings


def trial(runner, setting, initial, kind, rng, by_hand):
    """One stopped run and its reruns: (stopped, reruns, mends, gap, findings)."""
    runner.restore(initial, setting.control)
    child = runner.start(setting)
    stopped, gap, reruns, mends, counted, finding = False, 0.0, 0, 0, False, None
    if kind != NO_STOP:
        _, stopped = random_moment(child, setting, rng)
        if stopped:
            gap = stop(child, kind)
    code = wait_for(child, hang_limit(setting))
    if code is None:
        finding = ("hung", "the stopped run hung")
    elif code != 0:
        # Stopped after its end was made final (the files as expected,
        # nothing left beside them), a run cannot be told from one that
        # ended: the rerun converts again, and the finding says why.
        counted = not left_files(runner) and not describe_differences(runner.directory, setting.reference)
        if by_hand and not counted:
            undo_by_hand(runner, setting, initial)
        reruns, mends, finding = rerun(runner, setting)
    findings = [finding] if finding else final_findings(runner, setting, counted)
    summary = (f"{'the run' if kind == NO_STOP else 'stopped run'} ended {code}, "
               f"{reruns} rerun{'s' if reruns != 1 else ''}, {mends} mended")
    return stopped, reruns, mends, gap, [(fault, f"{summary}: {text}") for fault, text in findings]


class Tally:
    def __init__(self):
        self.trials = self.stops = self.reruns = self.mends = self.identical = 0
        self.gap = 0.0  # the longest two SIGTERMs took, microseconds
        self.tight = 0  # doubled stops sent within TIGHT_GAP
        self.findings = Findings(FINDINGS)

    def add(self, stopped, reruns, mends, gap, findings):
        self.trials += 1
        self.stops += stopped
        self.reruns += reruns
        self.mends += mends
        self.gap = max(self.gap, gap)
        self.tight += stopped and gap <= TIGHT_GAP
        self.identical += not findings
        self.findings.add(fault for fault, _ in findings)

    def failed(self):
        return self.findings.any(apart=SHOWN_ONLY)

    def text(self, every=False):
        """The counts; of the findings only those that occurred unless `every`."""
        counts = self.findings.text(every)
        return (f"runs {self.trials}, stopped {self.stops}, reruns {self.reruns}, mended {self.mends}: "
                f"identical {self.identical}{', ' if counts else ''}{counts}")


def soak(args, runner, settings, initial, rng):
    classes = {(kind, s.name): Tally() for kind in (NO_STOP,) + KINDS for s in settings}
    total = Tally()
    shown = {key: 0 for key in classes}

    def one(number, kind, setting):
        outcome = trial(runner, setting, initial, kind, rng, args.undo_by_hand)
        key = (kind, setting.name)
        classes[key].add(*outcome)
        if kind != NO_STOP:
            total.add(*outcome)
        for fault, text in outcome[4]:
            shown[key] += 1
            if shown[key] <= SHOWN_PER_CLASS:
                print(f"  run {number}: {kind} {setting.name}: {fault}: {text}", file=sys.stderr, flush=True)

    for setting in settings:
        one("check", NO_STOP, setting)
    combinations = [(kind, setting) for kind in KINDS for setting in settings]
    number = 0
    for kind, setting in shuffled_rounds(combinations, rng, lambda: total.stops < args.runs and number < 3 * args.runs,
                                         lambda: total.stops < args.runs):
        number += 1
        one(number, kind, setting)
    return classes, total


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=120, help="stopped runs to make (default 120)")
    parser.add_argument("--lines", type=int, default=1000000, help="lines in the list (default 1000000)")
    parser.add_argument("--record-lines", type=int, default=200000,
                        help="lines the record-by-record runs convert (default 200000)")
    parser.add_argument("--block-lines", type=int, default=400000,
                        help="lines the block-buffered runs convert (default 400000)")
    add_program_arguments(parser)
    parser.add_argument("--tools", default=os.path.join(ROOT, "build", "tools"),
                        help="directory put first on the PATH of a mend command (tiodump)")
    parser.add_argument("--undo-by-hand", action="store_true",
                        help="cut units 12 and 14 back and put unit 93 back before the first rerun "
                             "(checks the harness on a build that does not undo by itself)")
    add_work_arguments(parser, "the data set and states")
    return finish_arguments(parser.parse_args(), "tools")


def main():
    args = parse_arguments()
    rng = random.Random(args.seed)
    began = time.monotonic()
    with work_directory(args, "rerun-soak.") as work:
        data = os.path.join(work, "data")
        generate("rerun soak", args.tiogen, args.lines, data)
        runner = Runner(args.tioconv, args.tools, data, work)
        initial = make_initial_state(runner, data, work)
        settings = make_rerun_settings(data, initial, min(args.record_lines, args.lines),
                                        min(args.block_lines, args.lines))
        for setting in settings:
            make_expected(runner, setting, initial, work)
        compact = records(os.path.join(initial, "fort.12"), COMPACT_FRAMED)
        full = records(os.path.join(initial, "fort.14"), FULL_FRAMED)
        print(f"rerun soak: seed {args.seed}, {args.lines} lines; initial state {compact} compact, {full} full "
              "records; uninterrupted runs from it:")
        for s in settings:
            added = (records(os.path.join(s.reference, "fort.12"), COMPACT_FRAMED) - compact,
                     records(os.path.join(s.reference, "fort.14"), FULL_FRAMED) - full)
            print(f"  {s.name}: {added[0]} compact, {added[1]} full records added in {s.seconds:.2f} s")
        sys.stdout.flush()

        classes, total = soak(args, runner, settings, initial, rng)

        for (kind, name), tally in classes.items():
            gap = (f"; both sent within {TIGHT_GAP:.0f} us {tally.tight} of {tally.stops} times, "
                   f"at most {tally.gap:.0f} us apart" if kind == "SIGTERM twice" else "")
            print(f"  {kind:13} {name}: {tally.text()}{gap}")
        checks_failed = any(t.failed() for (kind, _), t in classes.items() if kind == NO_STOP)
        too_few = total.stops < args.runs  # the runs kept ending before their moment
        failed = total.failed() or checks_failed or too_few
        notes = ("; even runs without a stop failed" if checks_failed else "") + \
                (f"; only {total.stops} of {args.runs} runs were stopped" if too_few else "")
        print(f"rerun soak {'FAILED' if failed else 'passed'} in {time.monotonic() - began:.0f} s: "
              f"{total.text(every=True)}{notes}")
        return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
