#!/usr/bin/env python3
"""The floor check: every include stays on its floor or goes down.

The floors are the libraries the build makes, one a folder: each folder's
CMakeLists.txt names its floor and the floors it stands on in one
tio_floor(NAME SOURCES ... BELOW FLOOR ...) call, and this check reads those
same lines, so the build and the check cannot disagree. It fails on

  - an include of a floor's header from a floor that does not stand on it
    (directly or through the floors below it);
  - a system header above os/: only the C++ standard library's headers, less
    those that reach the system themselves (threads, streams, files), may be
    included outside os/; every call of the system goes through the door;
  - a tool reaching into run/: the tools (tools/) use the floors below run/,
    never the driver's internals.

The tests, benchmarks and fuzzers (tests/, bench/, fuzz/) stand on every
floor and make their own fixtures, so they are not checked. An exception is
one row of EXCEPTIONS with its reason.

Usage: python3 tools/floorcheck.py [ROOT]     (exit 1 on any finding)
"""
import pathlib
import re
import sys

# Programs on top of the floors; not floors themselves.
PROGRAMS = {"tools": {"forbidden": {"run"}}}
UNCHECKED = {"tests", "bench", "fuzz", "build", "python", "docs", "man"}

# The C++ standard library's headers that do not reach the system.
STANDARD = set("""
algorithm any array atomic bit bitset cassert cctype cerrno cfloat charconv
chrono cinttypes climits cmath compare concepts condition_variable cstddef
cstdint cstdio cstdlib cstring ctime deque exception functional initializer_list
iterator limits map memory mutex new numeric optional random ratio set
csignal span sstream stdexcept string string_view system_error tuple
queue type_traits unordered_map unordered_set utility variant vector
""".split())
# Standard headers that are doors of their own: threads start through
# SystemThread (os/systemthread.h), files and streams through the door's
# descriptors.
REACHES_THE_SYSTEM = {"thread", "fstream", "iostream", "filesystem", "future"}

# (file, header) pairs allowed above os/, each with why.
EXCEPTIONS = {
    # libbz2 (de)compresses memory into memory here; the files themselves are
    # read and written through the door.
    ("tools/pack/textsource.cpp", "bzlib.h"),
    ("tools/pack/exomolfixture.cpp", "bzlib.h"),
}

TIO_FLOOR = re.compile(r"tio_floor\(\s*(\w+)(.*?)\)", re.S)
INCLUDE = re.compile(r'^[ \t]*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def read_floors(root):
    """{floor: set of floors it stands on, directly}, from the tio_floor calls."""
    floors = {}
    for cmake in sorted(root.glob("*/CMakeLists.txt")):
        for match in TIO_FLOOR.finditer(cmake.read_text()):
            name, rest = match.group(1), match.group(2)
            if name != cmake.parent.name:
                sys.exit(f"{cmake}: tio_floor({name}) in folder {cmake.parent.name}/: a floor is named for its folder")
            below = rest.split("BELOW", 1)[1].split() if "BELOW" in rest else []
            floors[name] = set(below)
    return floors


def standing_on(floors):
    """{floor: every floor below it}, the closure of the BELOW lists."""
    closure = {}

    def below(name, path):
        if name in path:
            sys.exit("floors stand on each other in a circle: " + " -> ".join(path + [name]))
        if name not in closure:
            found = set()
            for lower in floors.get(name, ()):
                if lower not in floors:
                    sys.exit(f"floor {name} stands on {lower}, which no tio_floor names")
                found |= {lower} | below(lower, path + [name])
            closure[name] = found
        return closure[name]

    for name in floors:
        below(name, [])
    return closure


def findings(root):
    floors = read_floors(root)
    if not floors:
        return [f"{root}: no tio_floor(...) in any folder's CMakeLists.txt"]
    below = standing_on(floors)
    # A build tree is made by the build, wherever it is and whatever its name.
    build_trees = {cache.parent.name for cache in root.glob("*/CMakeCache.txt")}
    found = []
    for source in sorted(root.rglob("*")):
        if source.suffix not in {".h", ".cpp", ".in"} or not source.is_file():
            continue
        relative = source.relative_to(root)
        folder = relative.parts[0]
        if len(relative.parts) < 2 or folder in UNCHECKED or folder in build_trees or folder.startswith("."):
            continue
        if folder not in floors and folder not in PROGRAMS:
            found.append(f"{relative}: folder {folder}/ is neither a floor (tio_floor) nor a program folder")
            continue
        text = source.read_text(errors="replace")
        for match in INCLUDE.finditer(text):
            quote, header = match.groups()
            line = text.count("\n", 0, match.start()) + 1
            where = f"{relative}:{line}"
            if quote == '"':
                target = header.split("/", 1)[0] if "/" in header else folder
                if target == folder:
                    continue
                if folder in PROGRAMS:
                    if target in PROGRAMS[folder]["forbidden"]:
                        found.append(f'{where}: "{header}": the tools use the floors below run/, not its internals')
                    elif target not in floors:
                        found.append(f'{where}: "{header}": no floor {target}/')
                elif target not in below[folder]:
                    found.append(f'{where}: "{header}": {folder}/ does not stand on {target}/ '
                                 f"(it stands on {', '.join(sorted(below[folder])) or 'nothing'})")
            elif folder != "os" and (str(relative), header) not in EXCEPTIONS:
                if header in REACHES_THE_SYSTEM:
                    found.append(f"{where}: <{header}> above os/: it reaches the system; go through the door")
                elif header not in STANDARD:
                    found.append(f"{where}: <{header}> above os/: a system header; go through the door")
    return found


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    found = findings(root)
    for line in found:
        print(f"floorcheck: {line}")
    print(f"floorcheck: {len(found)} finding{'s' if len(found) != 1 else ''}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
