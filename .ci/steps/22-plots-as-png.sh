#!/usr/bin/env bash
# Plots as PNG: with rsvg-convert (Debian's librsvg2-bin) installed, the plot
# test draws real PNGs and checks their signature; the suite alone, on a
# machine without it, checks only the refusal.
set -euo pipefail
cd "$(dirname "$0")/../.."

if ! command -v rsvg-convert >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -q librsvg2-bin >/dev/null || { apt-get update -q && apt-get install -y -q librsvg2-bin; }
fi
rsvg-convert --version
ctest --test-dir build --output-on-failure -R '^Plots\.'
