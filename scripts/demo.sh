#!/usr/bin/env bash
# The main job: builds the tool and downloads an image onto the simulated chip
# through a real pseudo-terminal, then takes a short tour of the rest of the tool.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" "$root/build"
tool="$root/build/qx_loader"
sim="$root/build/qx_chip_sim"
work=$(mktemp -d)
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "== version"
"$tool" -v || true
echo

echo "== download examples/app.bin onto a simulated QX5410N (GD25Q16B flash), then read it back"
image="$root/examples/app.bin"
length=$(stat -c %s "$image")
"$sim" --chip QX5410N --mid 0x1540C8 --firmware --strict-baud --flash-out "$work/flash.bin" > "$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 50); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
slave=$(head -n 1 "$work/sim.out")
echo "simulated chip on $slave"
export QX_LOADER_COM7="$slave"
status=0
"$tool" download -p 7 -b 2000000 -i "$image" -s 11000 -o "$work" || status=$?
echo "download exit code: $status (1 = success)"
status=0
"$tool" read -p 7 -b 2000000 -i "$work/readback.bin" -s "11000-$(printf '%x' "$length")" -c 1 -o "$work" || status=$?
echo "read exit code: $status (1 = success)"
kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true; sim_pid=""
if cmp -s "$work/readback.bin" "$image"; then
  echo "read back from 0x11000: identical to examples/app.bin ($length bytes)"
else
  echo "read back from 0x11000: DIFFERS from examples/app.bin"
fi
if cmp -s <(tail -c +$((0x11000 + 1)) "$work/flash.bin" | head -c "$length") "$image"; then
  echo "the simulated flash holds the image at 0x11000, byte for byte"
fi
echo

echo "== download help"
"$tool" download --help || true
echo
echo

echo "== configuration container round trip"
cp "$root/examples/config_example.json" "$work/"
"$tool" tool json_2_bin -j "$work/config_example.json" || true
bin=$(ls "$work"/config_example_*.bin)
od -A x -t x1z -v "$bin" | head -4
"$tool" tool bin_2_json -t "$bin" || true
cat "$(ls "$work"/config_example_*_*.json)"
