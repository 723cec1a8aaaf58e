"""What the soak scripts share: the unit layouts they read, the data set,
the four settings (record by record or block-buffered, LINOUT 0 or -1),
starting, timing and stopping runs, comparing files, and counting findings.

Standard library only; imported by signal_soak.py and rerun_soak.py.
"""

import contextlib
import math
import os
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

COMPACT_FRAMED = 40  # count, 32 data bytes, count
FULL_FRAMED = 232  # count, 224 data bytes, count
PACKED_LINE = 16
WLCODESTEP = 4.999998750699306e-7  # ln(wavelength / nm) per IWL code
CONTROL_DATA = 4  # the control record's data start after its count
OFFSET_NLINES = 0
OFFSET_WLBEG = 2800  # WLBEG, then WLEND, two float64
OFFSET_WLEND = 2808
OFFSET_LINOUT = 2844
CHUNK = 1 << 22
LIST_RANGE = (400.0, 800.0)  # nm: the data set's lines and its control record's window


# ---------------------------------------------------------------- files


def patch_control(path, offset, fmt, *values):
    with open(path, "r+b") as f:
        f.seek(CONTROL_DATA + offset)
        f.write(struct.pack(fmt, *values))


def control_field(path, offset, fmt):
    with open(path, "rb") as f:
        f.seek(CONTROL_DATA + offset)
        return struct.unpack(fmt, f.read(struct.calcsize(fmt)))


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def records(path, size):
    return os.path.getsize(path) // size


def differing_offset(x, y):
    """Offset of the first byte where two unequal byte strings differ."""
    low, high = 0, min(len(x), len(y))
    while low < high:  # x[:low] == y[:low]; the difference is before high
        middle = (low + high + 1) // 2
        if x[low:middle] == y[low:middle]:
            low = middle
        else:
            high = middle - 1
    return low


def first_difference(path, reference, length):
    """Offset of the first of `length` bytes of `path` that differs from
    `reference` (or lies beyond its end); None when they all agree."""
    with open(path, "rb") as a, open(reference, "rb") as b:
        done = 0
        while done < length:
            want = min(CHUNK, length - done)
            x, y = a.read(want), b.read(want)
            if x != y:
                return done + differing_offset(x, y)
            done += want
    return None


def same_bytes(path, reference):
    size = os.path.getsize(path)
    return size == os.path.getsize(reference) and first_difference(path, reference, size) is None


# ---------------------------------------------------------------- data set


def generate(soak_name, tiogen, lines, directory, *options):
    """A list of `lines` lines over LIST_RANGE, its level tables and a
    control record for its whole range with LINOUT 0, made by tiogen."""
    span = "%g:%g" % LIST_RANGE
    subprocess.run([tiogen, "--lines", str(lines), "--range", span, "--window", span, "--linout", "0", *options,
                    directory], check=True, stdout=subprocess.DEVNULL)
    (linout,) = control_field(os.path.join(directory, "fort.93"), OFFSET_LINOUT, "<i")
    if linout != 0:
        sys.exit(f"{soak_name}: tiogen's control record has LINOUT {linout} at offset {OFFSET_LINOUT}, not 0")


def wavelength_of_line(line_list, number):
    """Vacuum wavelength (nm) of line `number` (from 1) of a packed list."""
    with open(line_list, "rb") as f:
        f.seek((number - 1) * PACKED_LINE)
        (code,) = struct.unpack("<i", f.read(4))
    return math.exp(code * WLCODESTEP)


class Setting:
    """One mode and LINOUT: its control record, the undisturbed run's files
    and its time."""

    def __init__(self, name, buffered, linout, control):
        self.name = name
        self.buffered = buffered
        self.linout = linout
        self.control = control  # path of the control record before a run
        self.reference = None  # directory of the undisturbed run's files
        self.seconds = 0.0

    def stem(self):
        """The name without blanks, for a file or directory name."""
        return self.name.replace(" ", "")


def make_settings(control, directory, set_window, kind=Setting):
    """The four settings, record by record first, each with its own copy of
    `control` in `directory` given its LINOUT and whatever
    set_window(path, buffered) changes."""
    settings = []
    for buffered in (False, True):
        for linout in (0, -1):
            mode = "block" if buffered else "record"
            path = os.path.join(directory, f"control.{mode}.linout{linout}")
            shutil.copyfile(control, path)
            patch_control(path, OFFSET_LINOUT, "<i", linout)
            set_window(path, buffered)
            settings.append(kind(f"{mode:6} LINOUT {linout:2}", buffered, linout, path))
    return settings


# ---------------------------------------------------------------- runs


def environment(extra=None):
    """This script's environment without FORT* variables, then `extra`."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("FORT")}
    env.update(extra or {})
    return env


def setting_environment(base, setting):
    env = dict(base)
    if setting.buffered:
        env["FORTBUFFERED"] = "1"
    return env


def start(program, directory, env, stdout, stderr, default_signals, ignored=None):
    """Starts `program` in `directory`, its output into the files `stdout`
    and `stderr`: the signals `default_signals` at their default actions
    (whatever this script was started with), `ignored` ignored, none
    blocked, no core files."""

    def child_setup():
        for sig in default_signals:
            signal.signal(sig, signal.SIG_DFL)
        if ignored is not None:
            signal.signal(ignored, signal.SIG_IGN)
        signal.pthread_sigmask(signal.SIG_SETMASK, [])
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))

    with open(stdout, "wb") as out, open(stderr, "wb") as err:
        return subprocess.Popen([program], cwd=directory, env=env, stdout=out, stderr=err, preexec_fn=child_setup)


def wait_for(child, seconds):
    """The run's return code, or None when it had to be killed."""
    try:
        return child.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        child.kill()
        child.wait()
        return None


def hang_limit(setting):
    """How long a run of the setting may take before it counts as hung."""
    return max(30.0, 10 * setting.seconds)


def random_moment(child, setting, rng):
    """Waits a random time within an undisturbed run of the setting:
    (the time waited, whether the run is still going)."""
    delay = rng.uniform(0.0, setting.seconds)
    time.sleep(delay)
    return delay, child.poll() is None


def shuffled_rounds(combinations, rng, more_rounds, more_runs):
    """The combinations round after round, each round in a new random
    order: a round begins while more_rounds() holds, a run while
    more_runs() does."""
    while more_rounds():
        rng.shuffle(combinations)
        for combination in combinations:
            if not more_runs():
                break
            yield combination


# ---------------------------------------------------------------- tallies


class Findings:
    """How often each kind of finding occurred, kinds in a fixed order."""

    def __init__(self, kinds, titles=None):
        self.counts = dict.fromkeys(kinds, 0)
        self.titles = titles or {}

    def add(self, kinds):
        for kind in kinds:
            self.counts[kind] += 1

    def any(self, apart=()):
        """Whether any finding occurred, but for the kinds `apart`."""
        return any(n for kind, n in self.counts.items() if kind not in apart)

    def text(self, every=True):
        """"kind n, ...": every kind, or only those that occurred."""
        return ", ".join(f"{self.titles.get(kind, kind)} {n}" for kind, n in self.counts.items() if n or every)


# ---------------------------------------------------------------- a soak


def add_program_arguments(parser):
    """--seed, --tioconv and --tiogen."""
    parser.add_argument("--seed", type=int, default=None, help="random seed (default: a new one, printed)")
    parser.add_argument("--tioconv", default=os.path.join(ROOT, "build", "tioconv"))
    parser.add_argument("--tiogen", default=os.path.join(ROOT, "build", "tools", "tiogen"))


def add_work_arguments(parser, kept):
    """--work and --keep, which leaves `kept` there."""
    parser.add_argument("--work", default=None, help="directory to work in (default: a new temporary one)")
    parser.add_argument("--keep", action="store_true", help=f"leave {kept} in --work")


def finish_arguments(args, *paths):
    """The programs' paths (and the attributes named `paths`) made absolute,
    as the runs start in a directory of their own; a new seed unless one
    was given."""
    for name in ("tioconv", "tiogen") + paths:
        setattr(args, name, os.path.abspath(getattr(args, name)))
    if args.seed is None:
        args.seed = int.from_bytes(os.urandom(4), "little")
    return args


@contextlib.contextmanager
def work_directory(args, prefix):
    """A new directory in --work (or a temporary one) for the soak, removed
    afterwards unless --keep."""
    if args.work is not None:
        os.makedirs(args.work, exist_ok=True)
    work = tempfile.mkdtemp(prefix=prefix, dir=args.work)
    try:
        yield work
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
