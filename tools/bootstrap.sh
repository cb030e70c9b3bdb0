#!/usr/bin/env bash
# Installs what the project needs on a fresh machine and is quick when everything is there:
# Debian packages (headers, GoogleTest, clang for the fuzzers), a virtual environment in .venv
# from a Python >= 3.12 found on the machine, and the pip packages of tools/requirements-dev.txt.
set -euo pipefail
cd "$(dirname "$0")/.."

apt_packages=(g++ make pkg-config libssl-dev libre2-dev libutf8proc-dev libgtest-dev clang-19
              libclang-rt-19-dev ninja-build)
missing=()
for p in "${apt_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "bootstrap: installing Debian packages: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

python_ok() {
  "$1" -c 'import sys; sys.exit(0 if sys.version_info >= (3, 12) else 1)' >/dev/null 2>&1
}

find_python() {
  for c in python3 python3.13 python3.12; do
    if command -v "$c" >/dev/null 2>&1 && python_ok "$c"; then command -v "$c"; return; fi
  done
  local root
  root=$(pyenv root 2>/dev/null || echo "$HOME/.pyenv")
  for d in $(ls -d "$root"/versions/3.1[2-9]* 2>/dev/null | sort -rV); do
    if [ -x "$d/bin/python3" ] && python_ok "$d/bin/python3"; then echo "$d/bin/python3"; return; fi
  done
  return 1
}

if [ ! -x .venv/bin/python ] || ! python_ok .venv/bin/python; then
  py=$(find_python) || { echo "bootstrap: no Python >= 3.12 found" >&2; exit 1; }
  echo "bootstrap: creating .venv from $py"
  rm -rf .venv
  "$py" -m venv .venv
fi

stamp=.venv/.requirements.stamp
if [ ! -f "$stamp" ] || ! cmp -s tools/requirements-dev.txt "$stamp"; then
  .venv/bin/python -m pip install -q --upgrade pip
  .venv/bin/python -m pip install -q -r tools/requirements-dev.txt
  cp tools/requirements-dev.txt "$stamp"
fi
