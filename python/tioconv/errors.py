"""What the readers raise and warn.

UnitFileError is a ValueError: a file that does not hold what its reader
asks for (an empty control file, a damaged frame, a record of another unit,
a compact line file out of step with the NLINES that counts it). Its path,
the offset of the record at fault and that record's number (from 1) are
attributes, None where they do not apply.

A rerun journal beside the control record means a run on these files did not
finish (it was stopped, or it is running now): the readers warn with
UnfinishedRunWarning, or raise UnfinishedRunError when asked to.
"""


class UnitFileError(ValueError):
    def __init__(self, path, detail, offset=None, record=None):
        where = "" if offset is None else f" record {record} at offset {offset}:"
        super().__init__(f"{path}:{where} {detail}")
        self.path, self.offset, self.record, self.detail = path, offset, record, detail


class UncountedRecordsWarning(UserWarning):
    """The file holds records or bytes past those the control record counts;
    they are left out."""


class UnfinishedRunWarning(UncountedRecordsWarning):
    """A rerun journal says a run on these files did not finish; only what
    was there before it is returned."""


class UnfinishedRunError(RuntimeError):
    """A rerun journal says a run on these files did not finish, and the
    reader was asked to refuse (unfinished="error")."""

    def __init__(self, journal, detail):
        super().__init__(detail)
        self.journal = journal
