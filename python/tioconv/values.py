"""Values computed from the records, as tioconv and tiodump compute them."""
import numpy as np

# Natural-log step of the line list's wavelength code: WLVAC = exp(IWL * step) nm.
WAVELENGTH_CODE_STEP = 4.999998750699306e-7
MASSNO_OFFSET = 8904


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
    is IGRIDBEG itself."""
    return np.exp((compact["IGRID"] + first_grid_index(control) - 1.0) * control["RATIOLG"])


def is_vacuum(control):
    """Whether the control record places lines at vacuum wavelengths (IFVAC 1)."""
    return int(control["IFVAC"]) == 1
