#!/bin/sh
# Builds the Windows program build-win/qx_loader.exe with MinGW-w64 on Debian.
# CLI11 and RapidJSON are header-only: they come from a folder that holds only
# links to their Debian header folders (adding /usr/include itself would mix
# the host's C headers into the cross build).
set -eu

repo=$(cd "$(dirname "$0")/.." && pwd)
build="$repo/build-win"
headers="$build/third_party_include"

if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1; then
    if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
    $sudo apt-get update
    $sudo apt-get install -y g++-mingw-w64-x86-64
fi

for dir in /usr/include/CLI /usr/include/rapidjson; do
    [ -d "$dir" ] || { echo "missing $dir (apt-get install libcli11-dev rapidjson-dev)" >&2; exit 1; }
done
mkdir -p "$headers"
ln -sfn /usr/include/CLI "$headers/CLI"
ln -sfn /usr/include/rapidjson "$headers/rapidjson"

cmake -S "$repo" -B "$build" \
    -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DQX_BUILD_TESTS=OFF \
    -DCLI11_INCLUDE_DIR="$headers" \
    -DRAPIDJSON_INCLUDE_DIR="$headers"
cmake --build "$build" -j2 --target qx_loader
echo "built $build/qx_loader.exe"
