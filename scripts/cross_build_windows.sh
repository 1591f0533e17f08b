#!/bin/sh
# Builds the Windows program qx_loader.exe and its unit-test executables with
# MinGW-w64 on Debian (posix thread model, static linking), into build-win or
# the folder given as the first argument.
# CLI11 and RapidJSON are header-only: they come from a folder that holds only
# links to their Debian header folders (adding /usr/include itself would mix
# the host's C headers into the cross build). GoogleTest is compiled from
# Debian's sources in /usr/src/googletest.
# The tests run under wine through CTest's emulator (scripts/test_windows.sh).
set -eu

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$repo/build-win"}
[ $# -gt 0 ] && shift  # the rest: extra cmake arguments
headers="$build/third_party_include"

if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || [ ! -d /usr/src/googletest ]; then
    if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
    $sudo apt-get update
    $sudo apt-get install -y --no-install-recommends g++-mingw-w64-x86-64 googletest
fi

for dir in /usr/include/CLI /usr/include/rapidjson; do
    [ -d "$dir" ] || { echo "missing $dir (apt-get install libcli11-dev rapidjson-dev)" >&2; exit 1; }
done
mkdir -p "$headers"
ln -sfn /usr/include/CLI "$headers/CLI"
ln -sfn /usr/include/rapidjson "$headers/rapidjson"

launcher=""
if command -v ccache >/dev/null 2>&1; then launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"; fi

# wine64 directly: the wine wrapper warns when no 32-bit wine is installed.
# The wine prefix belongs to this build; scripts/test_windows.sh makes it.
prefix="$build/wineprefix"
cmake -S "$repo" -B "$build" $launcher \
    -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CROSSCOMPILING_EMULATOR="env;WINEPREFIX=$prefix;WINEDEBUG=-all;/usr/lib/wine/wine64" \
    -DQX_WINEPREFIX="$prefix" \
    -DCLI11_INCLUDE_DIR="$headers" \
    -DRAPIDJSON_INCLUDE_DIR="$headers" \
    "$@"
cmake --build "$build" -j2
echo "built $build/qx_loader.exe and the test executables"
