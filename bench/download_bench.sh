#!/usr/bin/env bash
# Download throughput against the simulated chip with wire-time throttling and
# datasheet-like flash busy times: elapsed time against the lower bound the
# protocol allows, CPU share, peak memory, four chips at once, and a read back.
# Usage: bench/download_bench.sh [build-dir]   (prints a table; exit 0 unless a run failed)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
tool="$build/qx_loader"
sim="$build/qx_chip_sim"
baud=2000000
start_hex=11000
chip=(--chip QX5410N --mid 0x1740C8 --throttle --flash-timings datasheet) # GD25Q64: 8 MiB

for f in "$tool" "$sim"; do
  [ -x "$f" ] || { echo "missing $f (build qx_loader and qx_chip_sim first)" >&2; exit 2; }
done
if [ ! -x /usr/bin/time ]; then
  apt-get install -y -q time > /dev/null || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 2; }
fi

work=$(mktemp -d)
declare -A sim_pid=()
cleanup() {
  for port in "${!sim_pid[@]}"; do
    kill "${sim_pid[$port]}" 2> /dev/null && wait "${sim_pid[$port]}" 2> /dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap "exit 130" INT TERM

# start_sim PORT: a fresh chip whose terminal the loader finds as port PORT.
start_sim() {
  local port=$1
  rm -f "$work/sim$port.out" "$work/sim$port.log"
  "$sim" "${chip[@]}" -v > "$work/sim$port.out" 2> "$work/sim$port.log" &
  sim_pid[$port]=$!
  for _ in $(seq 50); do [ -s "$work/sim$port.out" ] && break; sleep 0.1; done
  local slave
  slave=$(head -n 1 "$work/sim$port.out")
  if [ -z "$slave" ]; then
    echo "simulated chip for port $port did not start" >&2
    head -n 5 "$work/sim$port.log" >&2
    exit 1
  fi
  export "QX_LOADER_COM$port=$slave"
}

stop_sim() {
  local port=$1
  kill "${sim_pid[$port]}" 2> /dev/null && wait "${sim_pid[$port]}" 2> /dev/null || true
  unset "sim_pid[$port]"
}

# run_loader NAME ARGS...: times one qx_loader run;
# writes NAME.res = "elapsed_ms user_s sys_s rss_kib voluntary_waits".
run_loader() {
  local name=$1
  shift
  mkdir -p "$work/$name"
  local t0 t1 rc=0
  t0=$(date +%s%N)
  /usr/bin/time -f "%U %S %M %w" -o "$work/$name.time" "$tool" "$@" -o "$work/$name" \
    > "$work/$name.out" 2>&1 || rc=$?
  t1=$(date +%s%N)
  if [ "$rc" -ne 1 ]; then # the loader's own code for success is 1
    echo "$name: qx_loader exited with $rc" >&2
    tail -n 5 "$work/$name.out" >&2
    return 1
  fi
  echo "$(((t1 - t0) / 1000000)) $(tail -n 1 "$work/$name.time")" > "$work/$name.res"
}

# Lower bound of a download of LEN bytes at 0x11000, in ms: the frame bytes both
# ways at baud/10 bytes per second plus the flash busy time.
#   per 4 KiB sector: FlashWrite4K 4108 + reply 15, CheckCRC 13 + reply 11
#   per erase:        FlashErase 13 + reply 16; 4 KiB sectors up to the 64 KiB boundary,
#                     64 KiB blocks, 4 KiB sectors for the tail
#   busy:             4 KiB erase 45 ms, 64 KiB erase 150 ms, 11.2 ms per 4 KiB program
download_bound_ms() {
  awk -v len="$1" -v start=$((0x$start_hex)) -v baud=$baud 'BEGIN {
    sectors = int((len + 4095) / 4096); a = start; end = start + sectors * 4096
    while (a < end) {
      if (a % 65536 == 0 && a + 65536 <= end) { e64++; a += 65536 } else { e4++; a += 4096 }
    }
    bytes = sectors * (4108 + 15 + 13 + 11) + (e4 + e64) * (13 + 16)
    printf "%.0f", bytes / (baud / 10) * 1000 + e4 * 45 + e64 * 150 + sectors * 11.2 }'
}

# Read: per 4 KiB sector FlashRead4K 12 + reply 4111, CheckCRC 13 + reply 11; no busy time.
read_bound_ms() {
  awk -v len="$1" -v baud=$baud 'BEGIN {
    sectors = int((len + 4095) / 4096)
    printf "%.0f", sectors * (12 + 4111 + 13 + 11) / (baud / 10) * 1000 }'
}

# Mean gap between consecutive COMMAND records in a sim log (ms): the time one sector takes.
per_sector_ms() {
  awk -v cmd="$2" '{ sub(/^\[ */, "") } $3 == cmd { t = $1 + 0; if (n++) sum += t - last; last = t }
    END { if (n > 1) printf "%.2f", sum / (n - 1); else printf "-" }' "$1"
}

row_format="%-26s %9s %9s %6s %6s %10s %8s %s\n"
print_row() { # print_row LABEL RES_FILE BOUND_MS IMAGE_BYTES EXTRA
  local elapsed user sys rss waits
  read -r elapsed user sys rss waits < "$2"
  awk -v l="$1" -v e="$elapsed" -v b="$3" -v u="$user" -v s="$sys" -v r="$rss" -v w="$waits" -v img="$4" \
    -v x="$5" -v f="$row_format" 'BEGIN {
      printf f, l, sprintf("%.2f s", e / 1000), sprintf("%.2f s", b / 1000),
        sprintf("%.3f", e / b), sprintf("%.1f%%", (u + s) * 100000 / e),
        sprintf("%.1f MiB", r / 1024), w, sprintf("(RSS limit %.0f MiB) %s", 64 + img / 1048576, x) }'
}

mib=1048576
head -c $mib /dev/urandom > "$work/img1"
head -c $((4 * mib)) /dev/urandom > "$work/img4"
sector_bound=$(awk -v baud=$baud 'BEGIN { printf "%.2f", (4108 + 15 + 13 + 11) / (baud / 10) * 1000 + 11.2 }')
read_sector_bound=$(awk -v baud=$baud 'BEGIN { printf "%.2f", (12 + 4111 + 13 + 11) / (baud / 10) * 1000 }')

echo "qx_loader download bench: QX5410N, GD25Q64 (8 MiB), $baud baud, throttled wire,"
echo "datasheet flash times (4 KiB erase 45 ms, 64 KiB erase 150 ms, 0.7 ms per 256-byte page)"
echo
printf "$row_format" "run" "elapsed" "bound" "ratio" "CPU" "peak RSS" "waits" ""

# 1 MiB and 4 MiB alone; the 1 MiB image is then read back from the same chip.
start_sim 7
run_loader dl1 download -p 7 -b $baud -i "$work/img1" -s $start_hex -d 0
print_row "download 1 MiB" "$work/dl1.res" "$(download_bound_ms $mib)" $mib \
  "sector $(per_sector_ms "$work/sim7.log" FlashWrite4K) ms (bound $sector_bound)"
run_loader rd1 read -p 7 -b $baud -i "$work/readback" -s "$start_hex-$(printf '%x' $mib)" -c 1 -d 0
print_row "read 1 MiB" "$work/rd1.res" "$(read_bound_ms $mib)" $mib \
  "sector $(per_sector_ms "$work/sim7.log" FlashRead4K) ms (bound $read_sector_bound)"
stop_sim 7
cmp -s "$work/readback" "$work/img1" || { echo "read back differs from the 1 MiB image" >&2; exit 1; }

start_sim 7
run_loader dl4 download -p 7 -b $baud -i "$work/img4" -s $start_hex -d 0
print_row "download 4 MiB" "$work/dl4.res" "$(download_bound_ms $((4 * mib)))" $((4 * mib)) \
  "sector $(per_sector_ms "$work/sim7.log" FlashWrite4K) ms (bound $sector_bound)"
stop_sim 7

# Four chips at once, 4 MiB each.
for port in 7 8 9 10; do start_sim $port; done
pids=()
for port in 7 8 9 10; do
  run_loader "par$port" download -p $port -b $baud -i "$work/img4" -s $start_hex -d 0 &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
[ "$failed" -eq 0 ] || exit 1
alone=$(cut -d' ' -f1 "$work/dl4.res")
for port in 7 8 9 10; do
  together=$(cut -d' ' -f1 "$work/par$port.res")
  print_row "4 MiB, 4 at once (port $port)" "$work/par$port.res" "$(download_bound_ms $((4 * mib)))" \
    $((4 * mib)) "$(awk -v t="$together" -v a="$alone" 'BEGIN { printf "%.3fx alone", t / a }')"
done
for port in 7 8 9 10; do stop_sim $port; done
echo
echo "ratio = elapsed / bound; CPU = user+sys of qx_loader / elapsed; waits = voluntary context switches"
echo "of qx_loader; sector = mean time per 4 KiB sector in the chip's log"
