"""Fixtures: the programs of a build, and a converted run made with them.

TIOGEN, TIOCONV and TIODUMP name the programs (CTest sets them); without
them the build in build/ at the top of the tree is used.
"""
import os
import subprocess
import sys

import pytest

PYTHON_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROOT = os.path.dirname(PYTHON_DIR)
sys.path.insert(0, PYTHON_DIR)

DEFAULTS = {"TIOGEN": "build/tools/tiogen", "TIOCONV": "build/tioconv", "TIODUMP": "build/tools/tiodump"}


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
    subprocess.run([programs["TIOGEN"], "--lines", "4000", "--range", "495:505", "--window", "500:500.5", str(demo)],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run([programs["TIOCONV"]], cwd=demo, check=True, stdout=subprocess.DEVNULL)
    return top
