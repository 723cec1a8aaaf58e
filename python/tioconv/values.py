"""Values computed from the records, as tioconv and tiodump compute them."""
import numpy as np

from .errors import UnitFileError

# Natural-log step of the line list's wavelength code: WLVAC = exp(IWL * step) nm.
WAVELENGTH_CODE_STEP = 4.999998750699306e-7
MASSNO_OFFSET = 8904
INT32_LIMIT = 2147483648.0


def vacuum_wavelengths(lines):
    """Vacuum wavelength (nm) of each packed line."""
    return np.exp(lines["IWL"] * WAVELENGTH_CODE_STEP)


def mass_numbers(lines):
    """Titanium mass number (46 to 50) of each packed line."""
    return np.abs(lines["ISOCODE"].astype(np.int32)) - MASSNO_OFFSET


def level_indices(lines):
    """The lower and upper level index of each packed line, as two arrays."""
    levcode2 = lines["LEVCODE2"].astype(np.int32)
    ilev1 = 10 * lines["LEVCODE1"].astype(np.int32) + np.abs(levcode2) % 10
    ilev2 = ilev1 + np.sign(levcode2) * (np.abs(levcode2) // 10)
    return ilev1, ilev2


def first_grid_index(control):
    """IGRIDBEG: the first grid point at or above WLBEG; grid point k lies at
    exp(k * RATIOLG) nm."""
    igridbeg = int(np.log(control["WLBEG"]) / control["RATIOLG"])
    if control["WLBEG"] > np.exp(igridbeg * control["RATIOLG"]):
        igridbeg += 1
    return igridbeg


def grid_wavelengths(compact, control):
    """Wavelength (nm) of each compact record's grid point: grid position 1
    is IGRIDBEG itself. UnitFileError when WLBEG and RATIOLG place no grid."""
    return grid_of(control, "the control record").wavelengths(compact["IGRID"])


class Grid:
    """The synthesis grid of a control record: IGRIDBEG and RATIOLG."""

    def __init__(self, control):
        self.RATIOLG = float(control["RATIOLG"])
        self.IGRIDBEG = first_grid_index(control)

    def wavelengths(self, igrid):
        """exp((IGRID + IGRIDBEG - 1) * RATIOLG) nm, in double precision, in
        that order, as tiodump computes it."""
        return np.exp((igrid.astype(np.float64) + float(self.IGRIDBEG) - 1.0) * self.RATIOLG)

    def fill_wavelengths(self, compact):
        compact["WL"] = self.wavelengths(compact["IGRID"])


def grid_of(control, path):
    """The grid of a control record; UnitFileError (naming `path`) when its
    WLBEG and RATIOLG place none, as tioconv refuses such a record."""
    wlbeg, ratiolg = float(control["WLBEG"]), float(control["RATIOLG"])
    if not (np.isfinite(wlbeg) and wlbeg > 0 and np.isfinite(ratiolg) and ratiolg > 0):
        raise UnitFileError(path, f"WLBEG {wlbeg!r} and RATIOLG {ratiolg!r} place no grid")
    index = np.log(wlbeg) / ratiolg
    if not (-INT32_LIMIT - 1.0 < index and index + 1.0 < INT32_LIMIT):
        raise UnitFileError(path, f"WLBEG {wlbeg!r} lies past the grid's int32 indices for RATIOLG {ratiolg!r}")
    return Grid(control)


def is_vacuum(control):
    """Whether the control record places lines at vacuum wavelengths (IFVAC 1)."""
    return int(control["IFVAC"]) == 1
