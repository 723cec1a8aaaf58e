"""The module as a user installs it: the wheel the in-tree build backend
writes, `pip install ./python` offline into a fresh virtual environment,
and the one line said where numpy is missing."""
import base64
import hashlib
import importlib.util
import os
import shutil
import subprocess
import sys
import zipfile

import pytest

import tioconv
from conftest import PYTHON_DIR

sys.path.insert(0, os.path.join(PYTHON_DIR, "build_backend"))
import tioconv_build  # noqa: E402


def test_the_backend_writes_a_wheel_that_lists_and_hashes_every_file(tmp_path):
    first, second = tmp_path / "first", tmp_path / "second"
    first.mkdir()
    second.mkdir()
    name = tioconv_build.build_wheel(str(first))
    assert name == f"tioconv-{tioconv.__version__}-py3-none-any.whl"
    assert tioconv_build.build_wheel(str(second)) == name
    assert (first / name).read_bytes() == (second / name).read_bytes()
    wheel = zipfile.ZipFile(first / name)
    info = f"tioconv-{tioconv.__version__}.dist-info"
    modules = {f"tioconv/{m}" for m in os.listdir(os.path.join(PYTHON_DIR, "tioconv")) if m.endswith(".py")}
    assert set(wheel.namelist()) == modules | {f"{info}/METADATA", f"{info}/WHEEL", f"{info}/RECORD"}
    metadata = wheel.read(f"{info}/METADATA").decode()
    assert f"Version: {tioconv.__version__}\n" in metadata and "Requires-Dist: numpy\n" in metadata
    for line in wheel.read(f"{info}/RECORD").decode().splitlines():
        member, digest, size = line.split(",")
        if member.endswith("/RECORD"):
            continue
        data = wheel.read(member)
        expected = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        assert digest == f"sha256={expected}" and int(size) == len(data), member


@pytest.mark.skipif(importlib.util.find_spec("pip") is None, reason=f"{sys.executable} has no pip (Debian: python3-pip)")
def test_pip_installs_the_module_offline_into_a_virtual_environment(tmp_path, run_dir):
    """With build isolation, as a plain `pip install ./python` builds; no
    index, so nothing can come from the network; numpy from the system's
    site packages."""
    source = tmp_path / "source"
    shutil.copytree(PYTHON_DIR, source, ignore=shutil.ignore_patterns("__pycache__", "tests"))
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--without-pip", "--system-site-packages", str(venv)], check=True)
    python = str(venv / "bin" / "python")
    env = {**os.environ, "PIP_CONFIG_FILE": os.devnull, "PYTHONPATH": ""}
    install = subprocess.run([python, "-m", "pip", "install", "--no-index", "--no-cache-dir", str(source)],
                             capture_output=True, text=True, env=env, cwd=tmp_path)
    assert install.returncode == 0, install.stdout + install.stderr
    shutil.rmtree(source)
    read = subprocess.run([python, "-c", "import sys, tioconv; print(tioconv.__file__); "
                           "print(len(tioconv.read_compact(sys.argv[1])))", str(run_dir / "demo/fort.12")],
                          capture_output=True, text=True, env=env, cwd=tmp_path, check=True)
    where, count = read.stdout.splitlines()
    assert where.startswith(str(venv)) and int(count) == len(tioconv.read_compact(str(run_dir / "demo/fort.12")))


def test_without_numpy_one_line_names_the_interpreter():
    hide_numpy = "import sys; sys.modules['numpy'] = None; import tioconv"
    run = subprocess.run([sys.executable, "-c", hide_numpy], capture_output=True, text=True,
                         env={**os.environ, "PYTHONPATH": PYTHON_DIR})
    assert run.returncode == 1
    assert run.stdout == ""
    assert run.stderr.count("\n") == 1 and "Traceback" not in run.stderr
    assert run.stderr.startswith(f"tioconv: the Python module needs numpy, which {sys.executable} (Python ")


@pytest.mark.parametrize("python, how", [
    ("/usr/bin/python3", "`apt-get install python3-numpy` (Debian's numpy for /usr/bin/python3)"),
    ("/root/.pyenv/versions/3.12.1/bin/python3",
     "`/root/.pyenv/versions/3.12.1/bin/python3 -m pip install numpy` (Debian's python3-numpy serves /usr/bin/python3 alone)"),
])
def test_the_numpy_line_says_how_to_install_for_that_interpreter(monkeypatch, python, how):
    monkeypatch.setattr(sys, "executable", python)
    assert tioconv.numpy_missing_text().endswith(f"cannot import: install it for that interpreter with {how}\n")
