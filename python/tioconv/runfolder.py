"""The run's folder around a line file: the control record beside it
(fort.93 in the same folder, as a run's folder holds it) and the rerun
journal beside the control record's real path (fort.93-journal), which a
run writes before its first append and renames when it ends. A journal
there means a run did not finish: it was stopped, or it runs now, and the
next run in that folder takes its records back. What it notes of the
files before that run is what is counted until then.
"""
import os
import warnings

from .errors import UnfinishedRunError, UnfinishedRunWarning

CONTROL_NAME = "fort.93"
JOURNAL_SUFFIX = "-journal"
BESIDE = "beside"
UNFINISHED_CHOICES = ("warn", "error")


def control_path_for(path, control):
    """The control file a line file is read with: `control` itself, the
    fort.93 beside `path` when `control` is "beside" (None when there is
    none), or None when `control` is None."""
    if control is None:
        return None
    if control != BESIDE:
        return os.fspath(control)
    beside = os.path.join(os.path.dirname(os.path.abspath(path)), CONTROL_NAME)
    return beside if os.path.isfile(beside) else None


def journal_path_of(control_path):
    return os.path.realpath(control_path) + JOURNAL_SUFFIX


class JournalStart:
    """What a journal notes of the files before its run: NLINES and the
    lengths of units 12 and 14 (None where the journal, cut short while it
    was written, holds no such line: then nothing was appended yet)."""

    def __init__(self, text):
        self.NLINES = None
        self.lengths = {}
        for words in (line.split() for line in text.splitlines()):
            try:
                if len(words) == 2 and words[0] == "NLINES":
                    self.NLINES = int(words[1])
                elif len(words) == 7 and words[0] == "unit" and words[1] in ("12", "14") and words[2] == "1":
                    self.lengths[int(words[1])] = int(words[5])
            except ValueError:
                pass


def unfinished_run(control_path):
    """(journal path, JournalStart) when a journal lies beside the control
    record, else None. A journal that cannot be read notes nothing."""
    if control_path is None:
        return None
    journal = journal_path_of(control_path)
    if not os.path.lexists(journal):
        return None
    try:
        with open(journal, "r", encoding="latin-1") as f:
            return journal, JournalStart(f.read(1 << 16))
    except OSError:
        return journal, JournalStart("")


def check_unfinished_choice(unfinished):
    if unfinished not in UNFINISHED_CHOICES:
        raise ValueError(f"unfinished={unfinished!r}: say 'warn' or 'error'")


def report_unfinished(journal, unfinished, what, stacklevel):
    """Warns (or raises, for unfinished="error") that the run the journal
    describes did not finish; `what` says what is returned all the same.
    `stacklevel` is the caller's, as warnings.warn counts it."""
    detail = (f"{journal}: a run on these files did not finish (it was stopped, or it is running now); "
              f"{what}; the next run of tioconv in that folder takes its records back")
    if unfinished == "error":
        raise UnfinishedRunError(journal, detail)
    warnings.warn(UnfinishedRunWarning(detail), stacklevel=stacklevel + 1)
