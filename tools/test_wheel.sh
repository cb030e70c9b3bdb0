#!/usr/bin/env bash
# Installs the wheel of dist/ that tools/build_wheel.sh made into a new virtual environment, made
# from the Python of .venv in a temporary directory outside the source tree, and runs
# tools/wheel_smoke.py there: the wheel as a machine without the build tools would get it.
set -euo pipefail
cd "$(dirname "$0")/.."

wheel=$PWD/dist/$(cat build/dist/wheel-file)
work=$(mktemp -d "${TMPDIR:-/tmp}/quarnelith-wheel.XXXXXX")
trap 'rm -rf "$work"' EXIT

.venv/bin/python -m venv "$work/venv"
"$work/venv/bin/python" -m pip install -q --no-index --no-deps "$wheel"
cp tools/wheel_smoke.py "$work/"
# -I: neither the current directory nor PYTHONPATH can put a checkout's quarnelith first.
cd "$work" && env -u LD_LIBRARY_PATH venv/bin/python -I wheel_smoke.py
