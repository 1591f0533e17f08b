#!/bin/sh
# End to end under wine: the Windows qx_loader.exe writes an image through COM5 to the
# native simulated chip on a pseudo-terminal, then the exit code, the log file next to the
# .exe and the simulated flash are checked.
# Usage: download_wine_e2e.sh <qx_loader.exe> <native qx_chip_sim>  (WINEPREFIX set)
set -eu
loader=$1
chip_sim=$2
wine=/usr/lib/wine/wine64
: "${WINEPREFIX:?a wine prefix is needed}"
port=5
address=0x11000
length=70000  # not a whole number of sectors: the last one is padded

work=$(mktemp -d)
sim_pid=""
holder_pid=""
cleanup() {
    [ -n "$holder_pid" ] && kill "$holder_pid" 2>/dev/null || true
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
    rm -f "$WINEPREFIX/dosdevices/com$port"
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    echo "--- console" >&2; cat "$work/console.txt" >&2 || true
    echo "--- simulated chip" >&2; tail -20 "$work/sim.err" >&2 || true
    exit 1
}

cp "$loader" "$work/qx_loader.exe"
head -c "$length" /dev/urandom > "$work/app.bin"

"$chip_sim" --flash-out "$work/flash.bin" > "$work/announce.txt" 2> "$work/sim.err" &
sim_pid=$!
slave=""
for _ in $(seq 100); do
    slave=$(head -n 1 "$work/announce.txt" 2>/dev/null || true)
    [ -n "$slave" ] && break
    sleep 0.1
done
[ -n "$slave" ] || fail "the simulated chip named no terminal"

# wineserver opens the slave without O_NOCTTY: it would take the terminal as its controlling
# one and be hung up when the simulated chip closes the master. A session of our own owns it
# first (a session leader opening a terminal makes it its controlling terminal).
setsid sh -c 'exec 3<>"$0"; exec sleep 3600' "$slave" &
holder_pid=$!
ln -sfn "$slave" "$WINEPREFIX/dosdevices/com$port"

image="Z:$(printf '%s' "$work/app.bin" | tr / '\\')"
status=0
(cd "$work" && "$wine" ./qx_loader.exe download -p "$port" -i "$image" -s "${address#0x}" \
    -b 2000000 > console.txt 2>&1) || status=$?

kill "$sim_pid"
wait "$sim_pid" || true  # the simulated chip writes its flash when stopped
sim_pid=""

[ "$status" -eq 1 ] || fail "exit status $status, expected 1"
grep -q "Writing Flash OK" "$work/console.txt" || fail "no \"Writing Flash OK\" on the console"
log="$work/qx_loader_COM$port.log"
[ -f "$log" ] || fail "no log file next to the program ($log)"
grep -q "cmdline: |" "$log" || fail "the log has no command line"
grep -q "Writing Flash OK" "$log" || fail "the log has no \"Writing Flash OK\""
[ -f "$work/flash.bin" ] || fail "the simulated chip wrote no flash image"
cmp -n "$length" -i "$((address)):0" "$work/flash.bin" "$work/app.bin" ||
    fail "the flash at $address differs from the image"
echo "PASS: $length bytes at $address through COM$port"
