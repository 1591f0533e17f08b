#!/usr/bin/env bash
# Cross-builds the Windows program and its tests (scripts/cross_build_windows.sh), then runs
# them under wine: every unit-test executable, and whole-process runs of qx_loader.exe, among
# them a download through a wine COM port to the native simulated chip.
# Usage: scripts/test_windows.sh [windows-build-dir [host-build-dir]]
# The host build (default build/) provides qx_chip_sim; only that target is built there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-win}
host_build=${2:-$root/build}
jobs=$(nproc)

if [ ! -x /usr/lib/wine/wine64 ]; then
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update
    $sudo apt-get install -y --no-install-recommends wine wine64
fi

echo "== host simulated chip"
[ -f "$host_build/CMakeCache.txt" ] || "$root/scripts/setup.sh" "$host_build"
cmake --build "$host_build" -j"$jobs" --target qx_chip_sim

echo "== Windows cross build"
"$root/scripts/cross_build_windows.sh" "$build" -DQX_NATIVE_CHIP_SIM="$host_build/qx_chip_sim"

echo "== fresh wine prefix"
export WINEPREFIX=$build/wineprefix
export WINEDEBUG=-all
trap 'wineserver -w 2>/dev/null || true' EXIT
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
rm -rf "$WINEPREFIX"
wineboot -i
# wine maps the host's serial devices to COM1, COM2 ... (here /dev/ttyS0 is COM1); the
# tests use port numbers above those, and the end-to-end run links COM5 itself.
wineserver -w

echo "== tests under wine"
(cd "$build" && ctest --output-on-failure -j"$jobs")
echo "== Windows tests passed"
