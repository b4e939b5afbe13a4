#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the emulated peers and the demo need.
# Idempotent: runs apt-get only when something is missing, and `apt-get update` only then.
set -euo pipefail

packages=(
    # toolchain
    build-essential cmake ninja-build pkg-config
    # Qt 5 (Core, Gui, Widgets, Network, Sql, Test, XML stream reader) and the SQLite driver
    qtbase5-dev qtbase5-dev-tools libqt5sql5-sqlite
    # docking of the card and protocol windows
    libqt-advanced-docking-system-dev
    # settings file and card template DOM
    libpugixml-dev
    # central database emulator and benchmarks
    libsqlite3-dev sqlite3
    # tests and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev
    # widget tests with real window geometry, demo without a display
    xvfb xauth x11-utils xdotool
    # "Arial" of the card resolves to a metric-compatible face
    fonts-liberation2
    # time-zone data: local event times across clock changes (and the tests that switch zones)
    tzdata
    # fuzzing (libFuzzer) and its sanitizer runtime
    clang libclang-rt-14-dev
    # screenshots of the demo
    imagemagick
    # intake load from outside (bench/intake_wrk.sh) and its reference C XML-RPC server (bench only)
    wrk libxmlrpc-core-c3-dev
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
