#!/usr/bin/env bash
# The main job of this stage: builds the tool and takes a short tour of it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" "$root/build"
tool="$root/build/qx_loader"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== version"
"$tool" -v || true
echo
echo "== download help"
"$tool" download --help || true
echo
echo "== a download command checked without a device"
head -c 3000 /dev/urandom > "$work/app.bin"
"$tool" download -p 5 -i "$work/app.bin" -s 11000 -d 0 || true
echo "== configuration container round trip"
cp "$root/examples/config_example.json" "$work/"
"$tool" tool json_2_bin -j "$work/config_example.json" || true
bin=$(ls "$work"/config_example_*.bin)
echo "-- container bytes:"
od -A x -t x1z -v "$bin" | head -8
"$tool" tool bin_2_json -t "$bin" || true
echo "-- JSON written back:"
cat "$(ls "$work"/config_example_*_*.json 2>/dev/null || ls "$work"/*.json | grep -v '^'"$work"'/config_example.json$')"
