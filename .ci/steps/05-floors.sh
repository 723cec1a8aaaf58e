#!/usr/bin/env bash
# The floors: no include climbs, no system header above os/, no tool
# reaching into run/ (tools/floorcheck.py reads the floors from the build's
# own tio_floor lines).
set -euo pipefail
python3 tools/floorcheck.py
