#!/usr/bin/python3
"""Records what tioconv does on a matrix of generated cases, and checks that
another build of it does exactly the same.

    corpus.py record --tiogen build/tools/tiogen --tioconv build/tioconv --out DIR [--quick] [--only TEXT]
    corpus.py verify --tioconv build/tioconv --corpus DIR [--work DIR] [--only TEXT] [--keep]

A corpus is self-describing: every case keeps its inputs, the environment and
set-up of its run, and what the recording program left (every file of the
run directory, standard output, standard error, exit status). verify needs
nothing but the corpus and the program to check, so a corpus recorded before
a change still checks the program after it, whatever this script's case
table has become since.

Layout of DIR:
    corpus.json             format, case names in order, the recording programs
    blobs/SHA256[.gz]       every stored file once; files over 1 MiB gzipped
    CASE/case.json          inputs (name -> sha256), env, set-up, wrapper
    CASE/input/fort.NN      the inputs, hard links into blobs/
    CASE/expected/          stdout, stderr, result.json, changed files (links into blobs/)
    .work-XXXX/CASE/        where verify runs the case (--work chooses another place)

Standard output and error are stored with the run directory's path written
{RUN} and the corpus's written {CORPUS}, so a corpus can be moved or checked
from another work directory.
"""

import argparse
import concurrent.futures
import gzip
import hashlib
import json
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

FORMAT = 1
RAW_LIMIT = 1 << 20  # stored files above this size are gzipped
LINKED_INPUTS = ("fort.48",)  # only read, and big: hard-linked into the run directory
NOBODY = 65534
RUN_TIMEOUT = 120  # seconds
WLCODESTEP = 4.999998750699306e-7  # ln(1 + 1/2000000), the line list's wavelength step

# The control-record fields a case may edit, with their types; their offsets
# are read from the layout's header, records/controlrecord.h, and the frame's
# count length from records/recordframe.h.
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CONTROL_FORMATS = {"WLBEG": "<d", "WLEND": "<d", "RATIOLG": "<d", "LINOUT": "<i", "NLINES": "<i"}


def header_constants(header):
    with open(os.path.join(SOURCE_DIR, "records", header)) as f:
        return {m.group(1): int(m.group(2))
                for m in re.finditer(r"inline constexpr size_t (\w+) = (\d+);", f.read())}


def control_fields():
    offsets = header_constants("controlrecord.h")
    return {name: (offsets["OFFSET_" + name], fmt) for name, fmt in CONTROL_FORMATS.items()}

MODES = {"unbuf": {}, "buf": {"FORTBUFFERED": "1"}}

# The smaller matrix of --quick: one or two cases of each kind.
QUICK_CASES = {
    "window-inside", "window-below", "window-whole", "window-first-only", "window-last-only",
    "ifvac1-linout-1", "ifvac0-linout0", "prefill", "bad-codes25-linout0", "short-final-11", "short-final-93",
    "tiny1-all", "tiny4-inside", "big-whole-linout0",
    "missing-fort11", "missing-fort93", "empty-fort93", "wlbeg-zero", "readonly-fort12", "fort12-empty-name",
    "fort14-is-fort12", "fsize-limit-unit14", "fortbuffered-bogus",
}


# ---------------------------------------------------------------- files

def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def read_stored(path):
    """Bytes of a stored file, gunzipped if its name says so."""
    if path.endswith(".gz"):
        with gzip.open(path, "rb") as f:
            return f.read()
    with open(path, "rb") as f:
        return f.read()


def first_difference(a, b):
    """Offset of the first byte where a and b differ (len of the shorter if one is a prefix)."""
    n = min(len(a), len(b))
    step = 1 << 16
    for start in range(0, n, step):
        if a[start:start + step] != b[start:start + step]:
            for i in range(start, min(start + step, n)):
                if a[i] != b[i]:
                    return i
    return n


def remove_tree(path):
    if not os.path.lexists(path):
        return
    if not os.path.isdir(path) or os.path.islink(path):
        os.remove(path)
        return
    # Files a case made read-only, or handed to another user, go too.
    for root, dirs, _ in os.walk(path):
        for d in dirs:
            try:
                os.chmod(os.path.join(root, d), 0o755)
            except OSError:
                pass
    shutil.rmtree(path)


class Blobs:
    """Content-addressed store: each distinct file once, linked where used."""

    def __init__(self, corpus):
        self.dir = os.path.join(corpus, "blobs")
        os.makedirs(self.dir, exist_ok=True)

    def store(self, path, compress_big=True):
        """Puts the file at path into the store; returns (sha256, blob path)."""
        digest = sha256_file(path)
        size = os.path.getsize(path)
        name = digest + (".gz" if compress_big and size > RAW_LIMIT else "")
        blob = os.path.join(self.dir, name)
        if not os.path.exists(blob):
            tmp = blob + ".tmp%d" % os.getpid()
            if name.endswith(".gz"):
                # No name or time in the header: the same file is stored as the same bytes.
                with open(path, "rb") as src, open(tmp, "wb") as raw, \
                        gzip.GzipFile(filename="", mode="wb", fileobj=raw, compresslevel=6, mtime=0) as dst:
                    shutil.copyfileobj(src, dst, 1 << 20)
            else:
                shutil.copyfile(path, tmp)
            os.chmod(tmp, 0o444)
            os.replace(tmp, blob)
        return digest, blob


def link_or_copy(src, dst):
    try:
        os.link(src, dst)
    except OSError:
        shutil.copyfile(src, dst)


# ---------------------------------------------------------------- running one case

def normalise(text, run_dir, corpus):
    for path, token in ((run_dir, b"{RUN}"), (corpus, b"{CORPUS}")):
        for form in sorted({os.path.realpath(path), os.path.abspath(path)}, key=len, reverse=True):
            text = text.replace(form.encode(), token)
    return text


def expand(value, corpus):
    return value.replace("{CORPUS}", os.path.realpath(corpus))


_nobody_probe = {}


def can_run_as_nobody(tioconv, work):
    """As root, permission bits count only for a run as another user: through setpriv,
    if that user can start the program and reach the work directory (in an empty
    directory there the program stops with 29)."""
    if os.geteuid() != 0:
        return True
    if tioconv not in _nobody_probe:
        empty = tempfile.mkdtemp(prefix="probe-", dir=work)
        os.chmod(empty, 0o755)
        try:
            r = subprocess.run(nobody_prefix() + [os.path.abspath(tioconv)], cwd=empty, env=base_env(),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
            _nobody_probe[tioconv] = r.returncode == 29
        except (OSError, subprocess.SubprocessError):
            _nobody_probe[tioconv] = False
        finally:
            shutil.rmtree(empty)
    return _nobody_probe[tioconv]


def nobody_prefix():
    return ["/usr/bin/setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"]


def base_env():
    return {"PATH": "/usr/bin:/bin", "LC_ALL": "C"}


def prepare_run(corpus, work, case):
    run_dir = os.path.join(work, case["name"])
    remove_tree(run_dir)
    os.makedirs(run_dir)
    input_dir = os.path.join(corpus, case["name"], "input")
    linked = {}
    for name in sorted(case["inputs"]):
        src = os.path.join(input_dir, name)
        dst = os.path.join(run_dir, name)
        if name in LINKED_INPUTS:
            link_or_copy(src, dst)
            st = os.stat(dst)
            linked[name] = (st.st_ino, st.st_size, st.st_mtime_ns)
        else:
            shutil.copyfile(src, dst)
            os.chmod(dst, 0o644)
    if case.get("nobody") and os.geteuid() == 0:
        os.chmod(run_dir, 0o755)
        os.chown(run_dir, NOBODY, NOBODY)
        for name in case["inputs"]:
            if name not in linked:
                os.chown(os.path.join(run_dir, name), NOBODY, NOBODY)
    for name, mode in case.get("chmod", {}).items():
        os.chmod(os.path.join(run_dir, name), int(mode, 8))
    return run_dir, linked


def run_case(corpus, work, case, tioconv):
    """Runs the case; returns its outcome: status, normalised stdout and stderr, and
    the run directory's files afterwards (name -> path, plus linked-input stats)."""
    run_dir, linked = prepare_run(corpus, work, case)
    env = base_env()
    for k, v in case.get("env", {}).items():
        env[k] = expand(v, corpus)
    argv = list(case.get("wrapper", []))
    if case.get("nobody") and os.geteuid() == 0:
        argv = nobody_prefix() + argv
    argv.append(os.path.abspath(tioconv))
    started = time.monotonic()
    try:
        r = subprocess.run(argv, cwd=os.path.realpath(run_dir), env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=RUN_TIMEOUT)
        status, out, err = r.returncode, r.stdout, r.stderr
    except subprocess.TimeoutExpired as e:
        status, out, err = "timeout", e.stdout or b"", e.stderr or b""
    seconds = time.monotonic() - started
    files = {}
    for name in sorted(os.listdir(run_dir)):
        path = os.path.join(run_dir, name)
        # The note a counted run leaves holds device and inode numbers and
        # the inputs' change times: bookkeeping of this machine, not output.
        if os.path.isfile(path) and not name.endswith(FINISHED_RUN_SUFFIX):
            files[name] = path
    touched = []
    for name, (ino, size, mtime) in linked.items():
        if name in files:
            st = os.stat(files[name])
            if (st.st_ino, st.st_size, st.st_mtime_ns) != (ino, size, mtime):
                touched.append(name)
    return {"status": status, "stdout": normalise(out, run_dir, corpus), "stderr": normalise(err, run_dir, corpus),
            "files": files, "linked": linked, "touched": touched, "run_dir": run_dir, "seconds": seconds}


# ---------------------------------------------------------------- the case matrix

def gen_key(args):
    return " ".join(args)


def control_edit(field, value):
    return {"op": "control", "field": field, "value": value}


# The line lists the cases are made from: tiogen's options before --window.
LISTS = {"std": ["--lines", "20000", "--range", "400:800", "--seed", "1"],
         # the window's records fill several 1 MiB blocks of every unit
         "big": ["--lines", "200000", "--range", "400:800", "--seed", "2"]}
# Tiny lists over 500-501 nm: every window of the search's smallest cases.
LISTS.update({"tiny%d" % n: ["--lines", str(n), "--range", "500:501", "--seed", "1"] for n in (1, 2, 3, 4, 10)})

PRLIMIT = "/usr/bin/prlimit"

# The base cases, each run in both modes unless it sets FORTBUFFERED itself
# (modes False). A row: name, list, window, tiogen's further options, and
# what else the case sets: edits of the inputs (remove FILE, truncate FILE
# SIZE, control FIELD VALUE), env, chmod, nobody (runs as another user),
# wrapper (a command the run goes through; the case is left out where it is
# missing). A window end FIRST+d or LAST+d is the standard list's first or
# last record's vacuum wavelength plus d nm; the list spans 400.05 .. 799.99.
CASES = [
    # Windows against the list.
    ("window-inside", "std", "500:505", ""),
    ("window-below", "std", "300:350", ""),
    ("window-across-start", "std", "390:410", ""),
    ("window-across-end", "std", "790:810", ""),
    ("window-above", "std", "850:900", ""),
    ("window-whole", "std", "390:810", ""),
    ("window-first-only", "std", "FIRST-0.0005:FIRST+0.00001", ""),
    ("window-begins-at-first", "std", "FIRST:FIRST+1.0", ""),
    ("window-ends-at-first", "std", "FIRST-1.0:FIRST", ""),
    ("window-last-only", "std", "LAST-0.00001:LAST+0.0005", ""),
    ("window-begins-at-last", "std", "LAST:LAST+1.0", ""),
    ("window-ends-at-last", "std", "LAST-1.0:LAST", ""),
    ("window-narrow", "std", "600:600.01", ""),
    # Placement and output settings.
    ("ifvac0-linout-1", "std", "600:620", "--ifvac 0 --linout -1"),
    ("ifvac0-linout0", "std", "600:620", "--ifvac 0 --linout 0"),
    ("ifvac1-linout-1", "std", "600:620", "--ifvac 1 --linout -1"),
    ("ifvac1-linout0", "std", "600:620", "--ifvac 1 --linout 0"),
    ("ifvac2-linout-1", "std", "600:620", "--ifvac 2 --linout -1"),
    ("ifvac2-linout0", "std", "600:620", "--ifvac 2 --linout 0"),
    ("linout-positive", "std", "500:505", "--linout 3"),
    ("prefill", "std", "500:505", "--prefill 7"),
    ("prefill-linout-1", "std", "500:505", "--prefill 7 --linout -1"),
    ("bad-codes10-linout0", "std", "500:520", "--bad-codes 10 --linout 0"),
    ("bad-codes11-linout0", "std", "500:520", "--bad-codes 11 --linout 0"),
    ("bad-codes25-linout0", "std", "500:520", "--bad-codes 25 --linout 0"),
    ("bad-codes25-linout-1", "std", "500:520", "--bad-codes 25 --linout -1"),
    ("short-final-11", "std", "500:505", "--short-final-record 11"),
    ("short-final-12", "std", "500:505", "--short-final-record 12 --prefill 3"),
    ("short-final-14", "std", "500:505", "--short-final-record 14 --prefill 3"),
    ("short-final-48", "std", "500:505", "--short-final-record 48"),
    ("short-final-93", "std", "500:505", "--short-final-record 93"),
    ("short-final-11-window-at-end", "std", "790:810", "--short-final-record 11"),
    ("tiny1-all", "tiny1", "499:502", ""),
    ("tiny1-inside", "tiny1", "500.3:500.7", ""),
    ("tiny1-below", "tiny1", "490:495", ""),
    ("tiny1-above", "tiny1", "505:510", ""),
    ("tiny2-all", "tiny2", "499:502", ""),
    ("tiny2-inside", "tiny2", "500.3:500.7", ""),
    ("tiny3-all", "tiny3", "499:502", ""),
    ("tiny3-inside", "tiny3", "500.3:500.7", ""),
    ("tiny4-all", "tiny4", "499:502", ""),
    ("tiny4-inside", "tiny4", "500.3:500.7", ""),
    ("tiny10-all", "tiny10", "499:502", ""),
    ("tiny10-inside", "tiny10", "500.3:500.7", ""),
    ("tiny10-below", "tiny10", "490:495", ""),
    ("tiny10-above", "tiny10", "505:510", ""),
    ("big-whole-linout-1", "big", "390:810", "--linout -1"),
    ("big-whole-linout0", "big", "390:810", "--linout 0"),
    ("big-bad-codes", "big", "450:700", "--bad-codes 40 --prefill 5"),
    # Failures made by editing the inputs or the run's environment.
    ("missing-fort11", "std", "500:505", "", {"edits": ["remove fort.11"]}),
    ("missing-fort12", "std", "500:505", "", {"edits": ["remove fort.12"]}),
    ("missing-fort14", "std", "500:505", "", {"edits": ["remove fort.14"]}),
    ("missing-fort48", "std", "500:505", "", {"edits": ["remove fort.48"]}),
    ("missing-fort93", "std", "500:505", "", {"edits": ["remove fort.93"]}),
    ("empty-fort11", "std", "500:505", "", {"edits": ["truncate fort.11 0"]}),
    ("empty-fort48", "std", "500:505", "", {"edits": ["truncate fort.48 0"]}),
    ("empty-fort93", "std", "500:505", "", {"edits": ["truncate fort.93 0"]}),
    ("fort93-count-only", "std", "500:505", "", {"edits": ["truncate fort.93 4"]}),
    ("wlbeg-zero", "std", "500:505", "", {"edits": ["control WLBEG 0.0"]}),
    ("wlbeg-negative", "std", "500:505", "", {"edits": ["control WLBEG -500.0"]}),
    ("wlend-nan", "std", "500:505", "", {"edits": ["control WLEND nan"]}),
    ("ratiolg-zero", "std", "500:505", "", {"edits": ["control RATIOLG 0.0"]}),
    ("wlend-below-wlbeg", "std", "500:505", "", {"edits": ["control WLEND 499.0"]}),
    ("readonly-fort12", "std", "500:505", "--prefill 2", {"chmod": {"fort.12": "444"}, "nobody": True}),
    ("readonly-fort12-nothing-to-convert", "std", "850:900", "--prefill 2",
     {"chmod": {"fort.12": "444"}, "nobody": True}),
    ("readonly-fort14", "std", "500:505", "", {"chmod": {"fort.14": "444"}, "nobody": True}),
    ("readonly-fort14-linout-1", "std", "500:505", "--linout -1", {"chmod": {"fort.14": "444"}, "nobody": True}),
    ("readonly-fort93", "std", "500:505", "", {"chmod": {"fort.93": "444"}, "nobody": True}),
    ("unreadable-fort11", "std", "500:505", "", {"chmod": {"fort.11": "000"}, "nobody": True}),
    ("fort12-empty-name", "std", "500:505", "", {"env": {"FORT12": ""}}),
    ("fort12-blank-padded", "std", "500:505", "", {"env": {"FORT12": "  fort.12  "}}),
    ("fort14-is-fort12", "std", "500:505", "", {"env": {"FORT14": "fort.12"}}),
    ("fort93-is-fort11", "std", "500:505", "", {"env": {"FORT93": "fort.11"}}),
    ("fort11-dev-null", "std", "500:505", "", {"env": {"FORT11": "/dev/null"}}),
    ("fort12-dev-full", "std", "500:505", "", {"env": {"FORT12": "/dev/full"}}),
    ("fort14-dev-null", "std", "500:505", "", {"env": {"FORT14": "/dev/null"}}),
    ("fort48-by-variable", "std", "500:505", "",
     {"edits": ["remove fort.48"], "env": {"FORT48": "{CORPUS}/blobs/{LEVELS}"}}),
    ("fort48-missing-by-variable", "std", "500:505", "", {"env": {"FORT48": "no-such-dir/fort.48"}}),
    ("fsize-limit-unit12", "std", "500:520", "--linout -1", {"wrapper": [PRLIMIT, "--fsize=1010"]}),
    ("fsize-limit-unit14", "std", "500:520", "", {"wrapper": [PRLIMIT, "--fsize=5000"]}),
    ("fsize-limit-big", "big", "390:810", "--linout -1", {"wrapper": [PRLIMIT, "--fsize=3000020"]}),
    ("fortbuffered-bogus", "std", "500:505", "", {"env": {"FORTBUFFERED": "bogus"}, "modes": False}),
    ("fortbuffered-2", "std", "500:505", "", {"env": {"FORTBUFFERED": "2"}, "modes": False}),
    ("fortbuffered-yes", "std", "500:505", "", {"env": {"FORTBUFFERED": "yes"}, "modes": False}),
    ("fortbuffered-TRUE", "std", "500:505", "", {"env": {"FORTBUFFERED": "TRUE"}, "modes": False}),
    ("fortbuffered-0", "std", "500:505", "", {"env": {"FORTBUFFERED": "0"}, "modes": False}),
    ("fortbuffered-no", "std", "500:505", "", {"env": {"FORTBUFFERED": "no"}, "modes": False}),
    ("fortbuffered-empty", "std", "500:505", "", {"env": {"FORTBUFFERED": ""}, "modes": False}),
]


def window_end(text, first_last):
    """A window end of the table: a number, or FIRST or LAST plus or minus a number."""
    for anchor, value in zip(("FIRST", "LAST"), first_last):
        if text.startswith(anchor):
            offset = text[len(anchor):]
            return repr(value + float(offset) if offset else value)
    return text


def edit_of(text):
    op, file_or_field, *rest = text.split()
    if op == "remove":
        return {"op": "remove", "file": file_or_field}
    if op == "truncate":
        return {"op": "truncate", "file": file_or_field, "size": int(rest[0])}
    if op == "control":
        value = rest[0]
        return control_edit(file_or_field, value if value == "nan" else float(value))
    raise ValueError("unknown edit %r" % text)


def build_cases(quick, first_last):
    """The cases of the table, each mode of a case one case; quick: those of
    QUICK_CASES. first_last: vacuum wavelengths of the first and last record
    of the standard list."""
    expanded = []
    for row in CASES:
        name, base, window, options = row[:4]
        extra = row[4] if len(row) > 4 else {}
        if quick and name not in QUICK_CASES:
            continue
        wrapper = extra.get("wrapper", [])
        if wrapper and not os.path.exists(wrapper[0]):
            continue
        first, last = window.split(":")
        gen = LISTS[base] + ["--window", window_end(first, first_last) + ":" + window_end(last, first_last)]
        case = {"name": name, "gen": gen + options.split(), "edits": [edit_of(e) for e in extra.get("edits", [])],
                "env": dict(extra.get("env", {})), "chmod": dict(extra.get("chmod", {})),
                "nobody": extra.get("nobody", False), "wrapper": list(wrapper), "modes": extra.get("modes", True)}
        if not case["modes"]:
            expanded.append(case)
            continue
        for mode, env in MODES.items():
            m = dict(case)
            m["name"] = "%s.%s" % (name, mode)
            m["env"] = dict(case["env"], **env)
            expanded.append(m)
    return expanded


# ---------------------------------------------------------------- record

def run_tiogen(tiogen, args, out_dir):
    remove_tree(out_dir)
    r = subprocess.run([os.path.abspath(tiogen)] + args + [out_dir], env=base_env(), stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=300)
    if r.returncode != 0:
        raise SystemExit("corpus: tiogen %s failed (%d): %s" % (" ".join(args), r.returncode,
                                                                 r.stderr.decode(errors="replace")))


def apply_edit(input_dir, edit):
    path = os.path.join(input_dir, edit.get("file", "fort.93"))
    if edit["op"] == "remove":
        os.remove(path)
    elif edit["op"] == "truncate":
        os.truncate(path, edit["size"])
    elif edit["op"] == "control":
        offset, fmt = control_fields()[edit["field"]]
        value = float(edit["value"]) if fmt == "<d" else int(edit["value"])
        with open(path, "r+b") as f:
            f.seek(header_constants("recordframe.h")["FRAME_COUNT_LENGTH"] + offset)
            f.write(struct.pack(fmt, value))
    else:
        raise ValueError("unknown edit %r" % edit)


def first_last_wavelengths(list_path):
    with open(list_path, "rb") as f:
        first = struct.unpack("<i", f.read(4))[0]
        f.seek(-16, os.SEEK_END)
        last = struct.unpack("<i", f.read(4))[0]
    return math.exp(first * WLCODESTEP), math.exp(last * WLCODESTEP)


def store_outcome(corpus, blobs, case, outcome):
    """Writes CASE/expected from a run's outcome."""
    exp_dir = os.path.join(corpus, case["name"], "expected")
    remove_tree(exp_dir)
    os.makedirs(exp_dir)
    with open(os.path.join(exp_dir, "stdout"), "wb") as f:
        f.write(outcome["stdout"])
    with open(os.path.join(exp_dir, "stderr"), "wb") as f:
        f.write(outcome["stderr"])
    files = {}
    for name, path in outcome["files"].items():
        if name in outcome["linked"] and name not in outcome["touched"]:
            files[name] = {"sha256": case["inputs"][name], "same_as_input": True}
            continue
        digest = sha256_file(path)
        entry = {"sha256": digest, "size": os.path.getsize(path)}
        if case["inputs"].get(name) == digest:
            entry["same_as_input"] = True
        else:
            _, blob = blobs.store(path)
            entry["stored"] = name + (".gz" if blob.endswith(".gz") else "")
            link_or_copy(blob, os.path.join(exp_dir, entry["stored"]))
        files[name] = entry
    result = {"status": outcome["status"], "files": files}
    with open(os.path.join(exp_dir, "result.json"), "w") as f:
        json.dump(result, f, indent=1, sort_keys=True)
        f.write("\n")


def record(args):
    corpus = os.path.abspath(args.out)
    started = time.monotonic()
    os.makedirs(corpus, exist_ok=True)
    if os.listdir(corpus):
        if not os.path.exists(os.path.join(corpus, "corpus.json")):
            raise SystemExit("corpus: %s is not empty and holds no corpus; not writing into it" % corpus)
        for entry in os.listdir(corpus):
            remove_tree(os.path.join(corpus, entry))
    blobs = Blobs(corpus)
    gen_root = os.path.join(corpus, ".gen")
    work = os.path.join(corpus, ".work")
    os.makedirs(gen_root)
    os.makedirs(work)

    probe = os.path.join(gen_root, "probe")
    run_tiogen(args.tiogen, ["--lines", "20000", "--range", "400:800", "--seed", "1", "--window", "500:505"], probe)
    first_last = first_last_wavelengths(os.path.join(probe, "fort.11"))
    remove_tree(probe)

    cases = build_cases(args.quick, first_last)
    if args.only:
        cases = [c for c in cases if any(part in c["name"] for part in args.only)]
    if not cases:
        raise SystemExit("corpus: no case is left to record")
    skipped = []
    if any(c["nobody"] for c in cases) and not can_run_as_nobody(args.tioconv, work):
        skipped = [c["name"] for c in cases if c["nobody"]]
        cases = [c for c in cases if not c["nobody"]]

    # Generate each distinct option set once, in parallel; store its files.
    keys = sorted({gen_key(c["gen"]) for c in cases})
    gen_dirs = {k: os.path.join(gen_root, "set%03d" % i) for i, k in enumerate(keys)}
    key_args = {gen_key(c["gen"]): c["gen"] for c in cases}
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        list(pool.map(lambda k: run_tiogen(args.tiogen, key_args[k], gen_dirs[k]), keys))

    levels_sha = {}
    for c in cases:
        case_dir = os.path.join(corpus, c["name"])
        input_dir = os.path.join(case_dir, "input")
        os.makedirs(input_dir)
        src = gen_dirs[gen_key(c["gen"])]
        for name in sorted(os.listdir(src)):
            shutil.copyfile(os.path.join(src, name), os.path.join(input_dir, name))
        levels_sha[c["name"]] = blobs.store(os.path.join(src, "fort.48"), compress_big=False)[0]
        for edit in c["edits"]:
            apply_edit(input_dir, edit)
        inputs = {}
        for name in sorted(os.listdir(input_dir)):
            path = os.path.join(input_dir, name)
            digest, blob = blobs.store(path, compress_big=False)
            os.remove(path)
            link_or_copy(blob, path)
            inputs[name] = digest
        c["inputs"] = inputs
        c["env"] = {k: v.replace("{LEVELS}", levels_sha[c["name"]]) for k, v in c["env"].items()}
        description = {k: c[k] for k in ("name", "gen", "edits", "env", "chmod", "nobody", "wrapper", "inputs")}
        with open(os.path.join(case_dir, "case.json"), "w") as f:
            json.dump(description, f, indent=1, sort_keys=True)
            f.write("\n")
    remove_tree(gen_root)

    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        outcomes = list(pool.map(lambda c: run_case(corpus, work, c, args.tioconv), cases))
    for c, o in zip(cases, outcomes):
        store_outcome(corpus, blobs, c, o)
        remove_tree(o["run_dir"])
        print("%-44s status %-4s %6.2fs" % (c["name"], o["status"], o["seconds"]))
    remove_tree(work)

    meta = {"format": FORMAT, "cases": [c["name"] for c in cases], "skipped": skipped,
            "recorded_with": {"tioconv": os.path.abspath(args.tioconv), "tioconv_sha256": sha256_file(args.tioconv),
                              "tiogen": os.path.abspath(args.tiogen), "tiogen_sha256": sha256_file(args.tiogen)}}
    with open(os.path.join(corpus, "corpus.json"), "w") as f:
        json.dump(meta, f, indent=1)
        f.write("\n")
    for name in skipped:
        print("%-44s not recorded: runs as root and no other user can start tioconv" % name)
    size = du(corpus)
    print("corpus: recorded %d cases into %s in %.1f s, %.1f MB on disk" %
          (len(cases), corpus, time.monotonic() - started, size / 1e6))
    return 0


def du(path):
    seen = set()
    total = 0
    for root, _, names in os.walk(path):
        for n in names:
            st = os.lstat(os.path.join(root, n))
            if (st.st_dev, st.st_ino) not in seen:
                seen.add((st.st_dev, st.st_ino))
                total += st.st_blocks * 512
    return total


# ---------------------------------------------------------------- verify

def describe_text_difference(what, expected, actual):
    e_lines = expected.split(b"\n")
    a_lines = actual.split(b"\n")
    for i in range(max(len(e_lines), len(a_lines))):
        e = e_lines[i] if i < len(e_lines) else None
        a = a_lines[i] if i < len(a_lines) else None
        if e != a:
            show = lambda x: "(none)" if x is None else repr(x.decode(errors="replace"))
            return "%s line %d: expected %s, got %s" % (what, i + 1, show(e), show(a))
    return "%s differs" % what


def describe_file_difference(name, expected, actual):
    at = first_difference(expected, actual)
    detail = "%s: first difference at offset %d (expected %d bytes, got %d)" % (
        name, at, len(expected), len(actual))
    if at < len(expected) and at < len(actual):
        detail += ": expected %s, got %s" % (expected[at:at + 8].hex(), actual[at:at + 8].hex())
    return detail


class InputCheck:
    """Hashes each input inode once, to see that the recorded inputs are intact."""

    def __init__(self):
        self.known = {}

    def intact(self, path, digest):
        st = os.stat(path)
        key = (st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns)
        if key not in self.known:
            self.known[key] = sha256_file(path)
        return self.known[key] == digest


JOURNAL_SUFFIX = "-journal"
FINISHED_RUN_SUFFIX = "-lastrun"
JOURNAL_IDENTITY = re.compile(rb"^(control|unit \d+ \d) \d+ \d+ (.*)$", re.M)
JOURNAL_CHECK = re.compile(rb"^begin [0-9a-f]+$", re.M)
# A commit line's inputs (device, inode, length, two times) and its check.
JOURNAL_INPUT = re.compile(rb" input (\d+) \d+ \d+ (\d+) \d+ \d+")
JOURNAL_COMMIT_CHECK = re.compile(rb"^(commit .*) [0-9a-f]{16}$", re.M)


def journal_normalised(data):
    """A rerun journal with what differs from run to run masked: the device and
    inode numbers of the files it describes, the inputs' change times, and
    the checks over them."""
    data = JOURNAL_IDENTITY.sub(rb"\1 {DEV} {INO} \2", data)
    data = JOURNAL_INPUT.sub(rb" input \1 {DEV} {INO} \2 {TIMES}", data)
    data = JOURNAL_COMMIT_CHECK.sub(rb"\1 {CHECK}", data)
    return JOURNAL_CHECK.sub(b"begin {CHECK}", data)


def compare(corpus, case, outcome):
    """Differences of a run from the recorded case, as lines of text."""
    exp_dir = os.path.join(corpus, case["name"], "expected")
    with open(os.path.join(exp_dir, "result.json")) as f:
        result = json.load(f)
    problems = []
    if outcome["status"] != result["status"]:
        problems.append("exit status: expected %s, got %s" % (result["status"], outcome["status"]))
    for what in ("stdout", "stderr"):
        with open(os.path.join(exp_dir, what), "rb") as f:
            expected = f.read()
        if outcome[what] != expected:
            problems.append(describe_text_difference(what, expected, outcome[what]))
    names = set(result["files"]) | set(outcome["files"])
    for name in sorted(names):
        entry = result["files"].get(name)
        if entry is None:
            problems.append("%s: not there after the recorded run, made by this one" % name)
            continue
        if name not in outcome["files"]:
            problems.append("%s: there after the recorded run, missing after this one" % name)
            continue
        path = outcome["files"][name]
        if name in outcome["linked"] and name not in outcome["touched"] and entry.get("same_as_input"):
            continue  # the linked input was left alone, as it was when recorded
        if entry.get("same_as_input"):
            expected_path = os.path.join(corpus, case["name"], "input", name)
        else:
            expected_path = os.path.join(exp_dir, entry["stored"])
        expected = read_stored(expected_path)
        if hashlib.sha256(expected).hexdigest() != entry["sha256"]:
            problems.append("%s: the corpus's copy %s no longer has its recorded bytes: record the corpus anew" %
                            (name, os.path.relpath(expected_path, corpus)))
        with open(path, "rb") as f:
            actual = f.read()
        if name.endswith(JOURNAL_SUFFIX):
            expected, actual = journal_normalised(expected), journal_normalised(actual)
        if actual != expected:
            problems.append(describe_file_difference(name, expected, actual))
    return problems


def verify(args):
    corpus = os.path.abspath(args.corpus)
    started = time.monotonic()
    try:
        with open(os.path.join(corpus, "corpus.json")) as f:
            meta = json.load(f)
    except OSError as e:
        raise SystemExit("corpus: %s holds no corpus: %s" % (corpus, e))
    if meta.get("format") != FORMAT:
        raise SystemExit("corpus: %s has format %s, this script reads %d" % (corpus, meta.get("format"), FORMAT))
    if not os.access(args.tioconv, os.X_OK):
        raise SystemExit("corpus: %s is not an executable program" % args.tioconv)
    cases = []
    for name in meta["cases"]:
        if args.only and not any(part in name for part in args.only):
            continue
        with open(os.path.join(corpus, name, "case.json")) as f:
            cases.append(json.load(f))
    if args.work:
        work = os.path.abspath(args.work)
        os.makedirs(work, exist_ok=True)
    else:
        # One directory per verify, so that two may run at once; beside the
        # corpus, where the level tables can be linked, unless it is read-only.
        try:
            work = tempfile.mkdtemp(prefix=".work-", dir=corpus)
        except OSError:
            work = tempfile.mkdtemp(prefix="corpus-work-")
        os.chmod(work, 0o755)
    nobody_ok = can_run_as_nobody(args.tioconv, work)
    inputs = InputCheck()

    def one(case):
        for name, digest in case["inputs"].items():
            if not inputs.intact(os.path.join(corpus, case["name"], "input", name), digest):
                return "BROKEN", ["input %s no longer has its recorded bytes: record the corpus anew" % name]
        if case["nobody"] and not nobody_ok:
            return "SKIP", ["runs as root, and no other user can start %s" % args.tioconv]
        outcome = run_case(corpus, work, case, args.tioconv)
        problems = compare(corpus, case, outcome)
        if outcome["touched"]:
            problems.append("the run changed its linked input %s" % ", ".join(outcome["touched"]))
        if not args.keep:
            remove_tree(outcome["run_dir"])
        return ("DIFF" if problems else "ok"), problems

    counts = {"ok": 0, "DIFF": 0, "SKIP": 0, "BROKEN": 0}
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for case, (verdict, problems) in zip(cases, pool.map(one, cases)):
            counts[verdict] += 1
            if verdict == "ok":
                print("ok    %s" % case["name"])
            else:
                print("%-5s %s: %s" % (verdict, case["name"], problems[0]))
                for p in problems[1:]:
                    print("      %s" % p)
            sys.stdout.flush()
    if args.keep:
        print("corpus: the run directories are kept in %s" % work)
    elif not args.work:
        remove_tree(work)
    failed = counts["DIFF"] + counts["BROKEN"]
    summary = "%d cases: %d ok, %d differ, %d skipped, %d with broken inputs (%.1f s)" % (
        len(cases), counts["ok"], counts["DIFF"], counts["SKIP"], counts["BROKEN"], time.monotonic() - started)
    if failed:
        print("corpus: FAILED: %s" % summary)
    elif counts["SKIP"]:
        print("corpus: PASSED with skips: %s" % summary)
    else:
        print("corpus: PASSED: %s" % summary)
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)
    jobs = min(4, os.cpu_count() or 1)
    r = sub.add_parser("record", help="generate the cases and record what tioconv does on them")
    r.add_argument("--tiogen", required=True)
    r.add_argument("--tioconv", required=True)
    r.add_argument("--out", required=True, help="corpus directory (made anew)")
    r.add_argument("--quick", action="store_true", help="a smaller matrix: one or two cases of each kind")
    r.add_argument("--only", action="append", help="record only cases whose name contains this; repeatable")
    r.add_argument("--jobs", type=int, default=jobs)
    v = sub.add_parser("verify", help="rerun every recorded case and compare every byte")
    v.add_argument("--tioconv", required=True)
    v.add_argument("--corpus", required=True)
    v.add_argument("--work", help="directory to run the cases in (default a new one in CORPUS)")
    v.add_argument("--only", action="append", help="run only cases whose name contains this; repeatable")
    v.add_argument("--keep", action="store_true", help="keep the run directories for a look afterwards")
    v.add_argument("--jobs", type=int, default=jobs)
    args = parser.parse_args()
    return record(args) if args.command == "record" else verify(args)


if __name__ == "__main__":
    sys.exit(main())
