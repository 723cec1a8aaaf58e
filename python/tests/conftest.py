"""Fixtures: the programs of a build, and a converted run made with them.

TIOGEN, TIOCONV, TIODUMP and TIOCONV_FAULTS (tioconv through the fault door,
which the tests use to stop a run as Ctrl-C does) name the programs (CTest
sets them); without them the build in build/ at the top of the tree is used.
"""
import os
import shutil
import subprocess
import sys

import pytest

PYTHON_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROOT = os.path.dirname(PYTHON_DIR)
sys.path.insert(0, PYTHON_DIR)

DEFAULTS = {"TIOGEN": "build/tools/tiogen", "TIOCONV": "build/tioconv", "TIODUMP": "build/tools/tiodump",
            "TIOCONV_FAULTS": "build/tests/tioconv-faults"}


def program(name):
    path = os.environ.get(name) or os.path.join(ROOT, DEFAULTS[name])
    if not os.access(path, os.X_OK):
        pytest.fail(f"{path} not found: build the tree, or set {name}")
    return path


@pytest.fixture(scope="session")
def programs():
    return {name: program(name) for name in DEFAULTS}


@pytest.fixture(scope="session")
def run_dir(tmp_path_factory, programs):
    """A directory holding demo/ after a run: 4000 lines over 495-505 nm, the
    window 500-500.5 nm, full line records on."""
    top = tmp_path_factory.mktemp("run")
    demo = top / "demo"
    new_run(programs, demo)
    subprocess.run([programs["TIOCONV"]], cwd=demo, check=True, stdout=subprocess.DEVNULL)
    return top


@pytest.fixture
def run_copy(run_dir, tmp_path):
    """A copy of the run's folder that a test may change, without its level
    tables (no test here runs tioconv on it)."""
    copy = tmp_path / "demo"
    shutil.copytree(run_dir / "demo", copy, ignore=shutil.ignore_patterns("fort.48"))
    return copy


def new_run(programs, folder, lines=4000):
    """tiogen's files for a run in `folder`: `lines` lines over 495-505 nm, the
    window 500-500.5 nm, full line records on."""
    subprocess.run([programs["TIOGEN"], "--lines", str(lines), "--range", "495:505", "--window", "500:500.5",
                    str(folder)], check=True, stdout=subprocess.DEVNULL)
