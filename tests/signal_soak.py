#!/usr/bin/python3
"""Signal soak: tioconv stopped by signals at random moments, in both modes.

Makes one data set with tiogen and, for each setting (record by record or
block-buffered, LINOUT 0 or -1), the output of one undisturbed run. Then
starts many runs and sends each one signal at a random moment between its
start and the end an undisturbed run of its setting reaches, cycling over
every signal and setting in a shuffled order. Each run must either

  * finish: status 0, units 12, 14 and 93 and the report equal to the
    undisturbed run's (the control record with its new NLINES), or
  * be stopped by that signal (killed by it, or 128 + its number through a
    shell), leaving units 12 and 14 the undisturbed run's first whole
    records, none cut, lost or doubled, unit 14 holding as many records as
    unit 12 or one fewer, and the control record byte for byte as before.

A doubled signal (TERM+TERM, or any two handled ones joined by +) sends
the second within --second-within microseconds of the first, as an
impatient user or a scheduler giving notice twice does; the run must end
by the first, by the same rules. SIGKILL runs are counted apart: no handler
runs, so a cut record is possible there and nothing about them fails the
soak. A run started with
the signal ignored (as nohup ignores SIGHUP) must finish as if none came.

The record-by-record setting converts the window's first --record-lines
lines, the block-buffered one the whole list, so that runs of both modes
take about the same time. The block-buffered undisturbed output is checked
to begin with the record-by-record one.

Prints one line per run class (signal, mode, LINOUT) and a verdict line;
the exit status is 1 when a run stopped by a handled signal, a finished
run or a run with an ignored signal broke one of the rules above.

usage: signal_soak.py [--runs N] [--seconds S] [--signals INT,TERM,TERM+TERM,...]
                      [--tioconv PATH] [--tiogen PATH] [--work DIR] ...
"""

import argparse
import os
import random
import shutil
import signal
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ beside the tests
from soakkit import (COMPACT_FRAMED, FULL_FRAMED, OFFSET_NLINES, OFFSET_WLEND, Findings, Setting, add_program_arguments,
                     add_work_arguments, control_field, environment, finish_arguments, first_difference, generate,
                     hang_limit, make_settings, patch_control, random_moment, read_bytes, setting_environment,
                     shuffled_rounds, start, wait_for, wavelength_of_line, work_directory)

# Every signal whose default action ends the process and that can be caught.
HANDLED = ["INT", "TERM", "HUP", "QUIT", "USR1", "USR2", "ALRM", "XCPU", "VTALRM", "PROF"]
UNCATCHABLE = "KILL"
# Two handled signals in quick succession: the run must end by the first.
DOUBLED = ["TERM+TERM"]

JOURNAL = "fort.93-journal"  # the rerun journal a stopped run leaves beside the control record
# How far around a record that is not where it belongs to look for it in
# the undisturbed output: a few blocks of either unit.
SEARCH_RECORDS = 1 << 17

FAULTS = ["cut", "lost", "doubled", "wrong", "control", "status"]
FAULT_TITLES = {"cut": "cut", "lost": "lost", "doubled": "doubled", "wrong": "wrong",
                "control": "changed control records", "status": "other status"}


class SignalSetting(Setting):
    """A setting with the records its undisturbed run wrote."""

    def __init__(self, *args):
        super().__init__(*args)
        self.compact_records = 0
        self.full_records = 0


# ---------------------------------------------------------------- files


def record_at(path, index, size):
    with open(path, "rb") as f:
        f.seek(index * size)
        return f.read(size)


def find_nearby(reference, record, index, size):
    """Index of `record` in the undisturbed output near `index`, or None."""
    first = max(0, index - SEARCH_RECORDS)
    with open(reference, "rb") as f:
        f.seek(first * size)
        region = f.read(2 * SEARCH_RECORDS * size)
    at = region.find(record)
    while at >= 0 and at % size:
        at = region.find(record, at + 1)
    return None if at < 0 else first + at // size


def unit_faults(path, reference, size, complete):
    """Faults of a unit file that must be the first whole records of the
    undisturbed one (all of them when `complete`), with a description."""
    length = os.path.getsize(path)
    whole, rest = divmod(length, size)
    reference_records = os.path.getsize(reference) // size
    faults = {}
    if rest:
        faults["cut"] = f"ends {rest} bytes into record {whole + 1}"
    differs = first_difference(path, reference, whole * size)
    if differs is not None:
        index = differs // size
        if index >= reference_records:
            faults["doubled"] = f"{whole} records, the undisturbed run writes {reference_records}"
        else:
            found = find_nearby(reference, record_at(path, index, size), index, size)
            if found is None:
                faults["wrong"] = f"record {index + 1} is none of the undisturbed run's near it"
            elif found > index:
                faults["lost"] = f"record {index + 1} is the undisturbed run's {found + 1}"
            else:
                faults["doubled"] = f"record {index + 1} is the undisturbed run's {found + 1} again"
    elif complete and whole < reference_records:
        faults["lost"] = f"{whole} records of {reference_records}"
    return faults, whole


# ---------------------------------------------------------------- data set


def make_data(tiogen, lines, directory):
    """The data set without outputs: each run starts on empty ones."""
    generate("signal soak", tiogen, lines, directory, "--ifvac", "1")
    for unit in ("fort.12", "fort.14"):
        os.remove(os.path.join(directory, unit))


def make_signal_settings(data, record_lines, total_lines):
    """The four control records: block-buffered over the whole list, record
    by record over its first `record_lines` lines."""
    wlend = wavelength_of_line(os.path.join(data, "fort.11"), min(record_lines, total_lines))

    def set_window(path, buffered):
        if not buffered:
            patch_control(path, OFFSET_WLEND, "<d", wlend)

    return make_settings(os.path.join(data, "fort.93"), data, set_window, SignalSetting)


# ---------------------------------------------------------------- runs


class Runner:
    """Starts tioconv in one run directory on the shared line list and level
    tables; units 12, 14 and 93 are the run directory's files."""

    def __init__(self, tioconv, data, directory, tested_signals):
        self.tioconv = tioconv
        self.directory = directory
        self.tested = tested_signals
        os.makedirs(directory, exist_ok=True)
        self.env = environment({"FORT11": os.path.join(data, "fort.11"),
                                        "FORT48": os.path.join(data, "fort.48")})

    def file(self, name):
        return os.path.join(self.directory, name)

    def reset(self, setting):
        """A fresh start: empty outputs, the setting's control record, and no
        rerun journal left by the run before (it would describe other files)."""
        self.clean()
        shutil.copyfile(setting.control, self.file("fort.93"))
        if os.path.exists(self.file(JOURNAL)):
            os.remove(self.file(JOURNAL))

    def start(self, setting, ignored=None):
        """Every tested signal at its default action, `ignored` ignored."""
        self.reset(setting)
        return start(self.tioconv, self.directory, setting_environment(self.env, setting), self.file("stdout"),
                     self.file("stderr"), self.tested, ignored)

    def clean(self):
        for unit in ("fort.12", "fort.14"):
            open(self.file(unit), "wb").close()


def make_reference(runner, setting, work):
    """Runs the setting undisturbed and keeps its files and its time."""
    began = time.monotonic()
    child = runner.start(setting)
    code = wait_for(child, 600)
    setting.seconds = time.monotonic() - began
    stderr = read_bytes(runner.file("stderr"))
    if code != 0 or stderr:
        sys.exit(f"signal soak: the undisturbed run {setting.name} ended with {code}: {stderr.decode()}")
    directory = os.path.join(work, "reference." + setting.stem())
    os.makedirs(directory, exist_ok=True)
    for name in ("fort.12", "fort.14", "fort.93", "stdout"):
        shutil.move(runner.file(name), os.path.join(directory, name))
    setting.reference = directory
    setting.compact_records = os.path.getsize(os.path.join(directory, "fort.12")) // COMPACT_FRAMED
    setting.full_records = os.path.getsize(os.path.join(directory, "fort.14")) // FULL_FRAMED
    (nlines,) = control_field(os.path.join(directory, "fort.93"), OFFSET_NLINES, "<i")
    expected_full = setting.compact_records if setting.linout >= 0 else 0
    if nlines != setting.compact_records or setting.full_records != expected_full:
        sys.exit(f"signal soak: the undisturbed run {setting.name} wrote {setting.compact_records} compact and "
                 f"{setting.full_records} full records, NLINES {nlines}")


def check_prefix(shorter, longer):
    """The record-by-record output must be the start of the block-buffered
    one of the same LINOUT (same window start, fewer lines)."""
    for unit in ("fort.12", "fort.14"):
        path = os.path.join(shorter.reference, unit)
        if first_difference(path, os.path.join(longer.reference, unit), os.path.getsize(path)) is not None:
            sys.exit(f"signal soak: {unit} of the undisturbed {longer.name} run does not begin with "
                     f"{unit} of the {shorter.name} run")


def judge(runner, setting, code, sig, signalled, must_finish):
    """Faults of one ended run: {fault: description}, and 'whole' or 'stopped'."""
    ref = setting.reference
    if code is None:
        return {"status": "hung, killed"}, None
    if code == 0:
        ending = "whole"
    elif signalled and not must_finish and code in (-sig, 128 + sig):
        ending = "stopped"
    else:
        return {"status": f"return code {code}"}, None
    complete = ending == "whole"
    faults = {}
    counts = {}
    for unit, size in ((12, COMPACT_FRAMED), (14, FULL_FRAMED)):
        name = f"fort.{unit}"
        found, counts[unit] = unit_faults(runner.file(name), os.path.join(ref, name), size, complete)
        for fault, text in found.items():
            faults.setdefault(fault, f"unit {unit} {text}")
    compact, full = counts[12], counts[14]
    if setting.linout >= 0 and full not in (compact, compact - 1):
        faults.setdefault("lost", f"unit 12 holds {compact} records, unit 14 {full}")
    control = read_bytes(runner.file("fort.93"))
    expected_control = read_bytes(os.path.join(ref, "fort.93") if complete else setting.control)
    if control != expected_control:
        faults["control"] = "control record " + ("not updated" if complete else "changed by a stopped run")
    if complete and read_bytes(runner.file("stdout")) != read_bytes(os.path.join(ref, "stdout")):
        faults.setdefault("wrong", "report differs from the undisturbed run's")
    if complete and os.path.getsize(runner.file("stderr")):
        faults.setdefault("wrong", "standard error: " + read_bytes(runner.file("stderr")).decode(errors="replace"))
    return faults, ending


def pause(seconds):
    """Waits `seconds`, closer than time.sleep keeps to so short a time."""
    until = time.perf_counter() + seconds
    while time.perf_counter() < until:
        pass


def soak_run(runner, setting, sigs, rng, second_within, ignored=False):
    """One run with the signals `sigs` sent at a random moment, a second one
    within `second_within` seconds of the first: (ending, faults, delay)."""
    sig = sigs[0]
    child = runner.start(setting, ignored=sig if ignored else None)
    delay, signalled = random_moment(child, setting, rng)
    if signalled:
        child.send_signal(sig)
        for again in sigs[1:]:
            pause(rng.uniform(0.0, second_within))
            if child.poll() is None:
                child.send_signal(again)
    code = wait_for(child, hang_limit(setting))
    faults, ending = judge(runner, setting, code, sig, signalled, must_finish=ignored)
    runner.clean()
    return ending, faults, delay


# ---------------------------------------------------------------- tallies


class Tally:
    def __init__(self):
        self.runs = self.whole = self.stopped = 0
        self.faults = Findings(FAULTS, FAULT_TITLES)

    def add(self, ending, faults):
        self.runs += 1
        if ending == "whole":
            self.whole += 1
        elif ending == "stopped":
            self.stopped += 1
        self.faults.add(faults)

    def failed(self):
        return self.faults.any()

    def text(self):
        return f"runs {self.runs}, whole {self.whole}, stopped {self.stopped}, {self.faults.text()}"


def signal_named(name):
    return getattr(signal, "SIG" + name)


def signals_named(name):
    """The signals of a class, in the order sent: TERM+TERM is two."""
    return [signal_named(part) for part in name.split("+")]


def class_title(name):
    return "+".join(f"SIG{part}" for part in name.split("+"))


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=400, help="runs with a signal at most (default 400)")
    parser.add_argument("--seconds", type=float, default=150.0,
                        help="start no run after this many seconds of soaking (default 150)")
    parser.add_argument("--signals", default=",".join(HANDLED + DOUBLED + [UNCATCHABLE]),
                        help="signals to send, names without SIG, two joined by + for a doubled signal "
                             "(default: every handled one, TERM+TERM and KILL)")
    parser.add_argument("--second-within", type=float, default=200.0,
                        help="microseconds within which a doubled signal's second follows (default 200)")
    parser.add_argument("--ignored", default="HUP,USR1",
                        help="signals to start runs with ignored, one run per mode each (default HUP,USR1)")
    parser.add_argument("--lines", type=int, default=2000000, help="lines in the list (default 2000000)")
    parser.add_argument("--record-lines", type=int, default=250000,
                        help="lines the record-by-record runs convert (default 250000)")
    add_program_arguments(parser)
    add_work_arguments(parser, "the data set and references")
    args = parser.parse_args()
    def names(text):
        return ["+".join(p.strip().removeprefix("SIG") for p in s.strip().upper().split("+"))
                for s in text.split(",") if s.strip()]

    args.signals = names(args.signals)
    args.ignored = names(args.ignored)
    for name in args.signals + args.ignored:
        parts = name.split("+")
        if not (name == UNCATCHABLE or all(part in HANDLED for part in parts)):
            parser.error(f"--signals/--ignored: {name} is not one of {', '.join(HANDLED + [UNCATCHABLE])}, "
                         "nor handled ones joined by +")
        if len(parts) > 1 and name in args.ignored:
            parser.error(f"--ignored: {name}: one signal at a time")
    if UNCATCHABLE in args.ignored:
        parser.error("--ignored: KILL cannot be ignored")
    return finish_arguments(args)


def report_fault(number, name, setting, delay, faults):
    for fault, text in faults.items():
        print(f"  run {number}: {class_title(name)} {setting.name}, signal after {delay:.3f} s: {fault}: {text}",
              file=sys.stderr)


def soak(args, runner, settings, rng):
    """The runs; returns the tallies by class and in all."""
    # Every class listed in signal order, even one the time left without a run.
    classes = {(class_title(name), s.name): Tally() for name in args.signals for s in settings}
    classes.update({(f"SIG{name} ignored", s.name): Tally() for name in args.ignored for s in settings
                    if s.linout == 0})
    handled, killed, ignored = Tally(), Tally(), Tally()
    deadline = time.monotonic() + args.seconds
    second_within = args.second_within * 1e-6

    for name in args.ignored:
        for setting in settings:
            if setting.linout != 0:
                continue
            ending, faults, delay = soak_run(runner, setting, signals_named(name), rng, second_within,
                                             ignored=True)
            ignored.add(ending, faults)
            classes[(f"SIG{name} ignored", setting.name)].add(ending, faults)
            report_fault("ignored", name, setting, delay, faults)

    combinations = [(name, setting) for name in args.signals for setting in settings]
    number = 0

    def more():
        return number < args.runs and time.monotonic() < deadline

    for name, setting in shuffled_rounds(combinations, rng, more, more):
        number += 1
        ending, faults, delay = soak_run(runner, setting, signals_named(name), rng, second_within)
        (killed if name == UNCATCHABLE else handled).add(ending, faults)
        classes[(class_title(name), setting.name)].add(ending, faults)
        if name != UNCATCHABLE:
            report_fault(number, name, setting, delay, faults)
    return classes, handled, killed, ignored


def main():
    args = parse_arguments()
    rng = random.Random(args.seed)
    began = time.monotonic()
    with work_directory(args, "signal-soak.") as work:
        data = os.path.join(work, "data")
        make_data(args.tiogen, args.lines, data)
        settings = make_signal_settings(data, args.record_lines, args.lines)
        tested = [signal_named(part) for part in dict.fromkeys(
            part for n in args.signals + args.ignored if n != UNCATCHABLE for part in n.split("+"))]
        runner = Runner(args.tioconv, data, os.path.join(work, "run"), tested)
        for setting in settings:
            make_reference(runner, setting, work)
        for record, block in ((settings[0], settings[2]), (settings[1], settings[3])):
            check_prefix(record, block)
        print(f"signal soak: seed {args.seed}, {args.lines} lines; undisturbed runs:")
        for s in settings:
            print(f"  {s.name}: {s.compact_records} compact, {s.full_records} full records in {s.seconds:.2f} s")

        classes, handled, killed, ignored = soak(args, runner, settings, rng)

        for (name, setting_name), tally in classes.items():
            print(f"  {name:16} {setting_name}: {tally.text()}")
        print(f"SIGKILL, not judged: {killed.text()}")
        print(f"signals ignored at start: {ignored.text()}")
        failed = handled.failed() or ignored.failed() or handled.runs == 0
        print(f"signal soak {'FAILED' if failed else 'passed'} in {time.monotonic() - began:.0f} s: "
              f"handled signals: {handled.text()}")
        return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
