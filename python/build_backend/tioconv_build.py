"""The build backend of the tioconv module: the standard library alone, so
that `pip install ./python` needs nothing from the network (pip's isolated
build environment installs nothing for it).

It writes the wheel (and the sdist) itself, as the packaging formats lay
them out: the package's files, then METADATA, WHEEL and RECORD under
tioconv-VERSION.dist-info/. Members are sorted and dated 1980-01-01, so the
same tree gives the same bytes. The project's name, version, summary, Python
and dependencies are those of pyproject.toml's [project] table.
"""
import base64
import hashlib
import io
import os
import re
import tarfile
import zipfile

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGE = "tioconv"
ZIP_DATE = (1980, 1, 1, 0, 0, 0)
TAG = "py3-none-any"


def project():
    """[project] of pyproject.toml: name, version, description,
    requires-python (strings) and dependencies (a list of strings)."""
    text = open(os.path.join(SOURCE, "pyproject.toml"), encoding="utf-8").read()
    try:
        import tomllib
        return tomllib.loads(text)["project"]
    except ImportError:  # before Python 3.11: the table's plain keys
        table = re.search(r"^\[project\]\n(.*?)(?=^\[|\Z)", text, re.M | re.S).group(1)
        found = {}
        for key, value in re.findall(r'^([\w-]+)\s*=\s*(".*?"|\[.*?\])\s*$', table, re.M | re.S):
            found[key] = re.findall(r'"(.*?)"', value) if value.startswith("[") else value[1:-1]
        return found


def metadata_text(meta):
    lines = ["Metadata-Version: 2.1", f"Name: {meta['name']}", f"Version: {meta['version']}",
             f"Summary: {meta.get('description', '')}"]
    if "requires-python" in meta:
        lines.append(f"Requires-Python: {meta['requires-python']}")
    lines += [f"Requires-Dist: {dependency}" for dependency in meta.get("dependencies", [])]
    return "\n".join(lines) + "\n"


def dist_info(meta):
    return f"{meta['name']}-{meta['version']}.dist-info"


def wheel_text():
    return f"Wheel-Version: 1.0\nGenerator: tioconv_build\nRoot-Is-Purelib: true\nTag: {TAG}\n"


def package_files():
    """(name in the archive, path) of every module of the package."""
    folder = os.path.join(SOURCE, PACKAGE)
    return [(f"{PACKAGE}/{name}", os.path.join(folder, name))
            for name in sorted(os.listdir(folder)) if name.endswith(".py")]


def record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode("ascii")
    return f"{name},sha256={digest},{len(data)}"


def write_wheel(wheel_directory, members):
    """A wheel of `members` (name, bytes) with its dist-info; its file name."""
    meta = project()
    info = dist_info(meta)
    members = members + [(f"{info}/METADATA", metadata_text(meta).encode()),
                         (f"{info}/WHEEL", wheel_text().encode())]
    record = "\n".join(record_line(name, data) for name, data in members) + f"\n{info}/RECORD,,\n"
    members.append((f"{info}/RECORD", record.encode()))
    name = f"{meta['name']}-{meta['version']}-{TAG}.whl"
    with zipfile.ZipFile(os.path.join(wheel_directory, name), "w", zipfile.ZIP_DEFLATED) as wheel:
        for member, data in members:
            entry = zipfile.ZipInfo(member, ZIP_DATE)
            entry.external_attr = 0o644 << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(entry, data)
    return name


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    return write_wheel(wheel_directory, [(name, read_bytes(path)) for name, path in package_files()])


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    """A wheel whose one file puts this source tree on the path."""
    return write_wheel(wheel_directory, [(f"{PACKAGE}_editable.pth", (SOURCE + "\n").encode())])


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    meta = project()
    folder = os.path.join(metadata_directory, dist_info(meta))
    os.makedirs(folder, exist_ok=True)
    for name, text in (("METADATA", metadata_text(meta)), ("WHEEL", wheel_text())):
        with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
            f.write(text)
    return dist_info(meta)


prepare_metadata_for_build_editable = prepare_metadata_for_build_wheel


def get_requires_for_build_wheel(config_settings=None):
    return []


get_requires_for_build_editable = get_requires_for_build_sdist = get_requires_for_build_wheel


def build_sdist(sdist_directory, config_settings=None):
    """The source tree a wheel is built from: pyproject.toml, this backend
    and the package, with PKG-INFO."""
    meta = project()
    top = f"{meta['name']}-{meta['version']}"
    files = [("pyproject.toml", os.path.join(SOURCE, "pyproject.toml")),
             ("build_backend/tioconv_build.py", os.path.abspath(__file__))] + package_files()
    members = [(name, read_bytes(path)) for name, path in files] + [("PKG-INFO", metadata_text(meta).encode())]
    name = f"{top}.tar.gz"
    with tarfile.open(os.path.join(sdist_directory, name), "w:gz", format=tarfile.PAX_FORMAT) as sdist:
        for member, data in sorted(members):
            entry = tarfile.TarInfo(f"{top}/{member}")
            entry.size, entry.mode, entry.mtime = len(data), 0o644, 0
            sdist.addfile(entry, io.BytesIO(data))
    return name
