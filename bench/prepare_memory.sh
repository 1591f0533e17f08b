#!/usr/bin/env bash
# Peak resident memory of a download's preparation with a 1 MiB image: the
# 16 MiB slots are reserved but only the pages an image touches may count.
# Fails when the peak reaches 64 MiB. Usage: bench/prepare_memory.sh [build-dir]
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$repo/build}"
loader="$build/qx_loader"
limit_kib=$((64 * 1024))

if [[ ! -x "$loader" ]]; then
  echo "prepare_memory: $loader not built" >&2
  exit 2
fi
if [[ ! -x /usr/bin/time ]]; then
  apt-get install -y time >/dev/null
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
image="$work/app_1MiB.bin"
head -c $((1024 * 1024)) /dev/urandom >"$image"

# No device is attached: the run ends after loading the image, which is what is measured.
/usr/bin/time -v -o "$work/time.txt" "$loader" download -p 1 -i "$image" -s 11000 -d 0 \
  >"$work/out.txt" 2>&1 || true
peak_kib="$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")"
if [[ -z "$peak_kib" ]]; then
  echo "prepare_memory: no measurement" >&2
  cat "$work/time.txt" >&2
  exit 2
fi

echo "qx_loader download with a 1 MiB image: peak RSS ${peak_kib} KiB (limit ${limit_kib} KiB)"
if ((peak_kib >= limit_kib)); then
  echo "prepare_memory: FAIL, peak RSS is 64 MiB or more" >&2
  exit 1
fi
echo "prepare_memory: ok"
