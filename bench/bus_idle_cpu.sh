#!/usr/bin/env bash
# CPU used while acquiring the bus of a device that never answers: a
# pseudo-terminal whose master side is held open but nobody reads or answers,
# a 15-second budget (-g 15). The polling must stay under 5% of one core
# (user+sys / wall). Measures build/qx_loader when its runs reach the bus
# acquisition, else bench_bus_idle_cpu, which calls AcquireBusForRun on a real pty.
# Usage: bench/bus_idle_cpu.sh [build-dir]
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$repo/build}"
limit_percent=5
budget=15

work="$(mktemp -d)"
holder_pid=""
cleanup() {
  if [[ -n "$holder_pid" ]]; then kill "$holder_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

percent=""
if [[ -x "$build/qx_loader" ]] && command -v python3 >/dev/null; then
  if [[ ! -x /usr/bin/time ]]; then apt-get install -y time >/dev/null; fi
  python3 -c '
import os, pty, time
master, slave = pty.openpty()
print(os.ttyname(slave), flush=True)
os.close(slave)
time.sleep(900)
' >"$work/pty.txt" &
  holder_pid=$!
  for _ in $(seq 50); do [[ -s "$work/pty.txt" ]] && break; sleep 0.1; done
  head -c 1024 /dev/urandom >"$work/x.bin"
  QX_LOADER_COM7="$(head -n1 "$work/pty.txt")" /usr/bin/time -f "%U %S %e" -o "$work/time.txt" \
    "$build/qx_loader" download -p 7 -i "$work/x.bin" -g "$budget" -d 0 >"$work/out.txt" 2>&1 || true
  if grep -q "Getting Bus" "$work/out.txt"; then
    read -r user sys wall <"$work/time.txt"
    percent="$(awk -v u="$user" -v s="$sys" -v w="$wall" 'BEGIN { printf "%.2f", 100 * (u + s) / w }')"
    echo "qx_loader download against a silent pty: ${user}s user + ${sys}s sys in ${wall}s"
  fi
fi

check() {
  local what="$1" value="$2"
  if [[ -z "$value" ]]; then
    echo "bus_idle_cpu: no measurement ($what)" >&2
    exit 2
  fi
  if awk -v p="$value" -v l="$limit_percent" 'BEGIN { exit !(p >= l) }'; then
    echo "bus_idle_cpu: FAIL $what: ${value}% of one core (limit ${limit_percent}%)"
    exit 1
  fi
  echo "bus_idle_cpu: ok $what: ${value}% of one core (limit ${limit_percent}%)"
}

if [[ -n "$percent" ]]; then
  check "qx_loader" "$percent"
  exit 0
fi

program="$build/bench_bus_idle_cpu"
if [[ ! -x "$program" ]]; then
  echo "bus_idle_cpu: $program not built" >&2
  exit 2
fi
# The silent terminal as it is, then one whose output is drained so that every link
# check leaves at once (the most polls per second).
for mode in "" --drain; do
  line="$("$program" "$budget" $mode | tail -n1)"
  echo "$line"
  check "AcquireBusForRun${mode:+ $mode}" "$(sed -n 's/.*: \([0-9.]*\)% of one core/\1/p' <<<"$line")"
done
