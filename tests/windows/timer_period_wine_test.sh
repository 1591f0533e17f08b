#!/bin/sh
# Under wine's relay trace: qx_loader.exe installs its crash filter, holds the 1 ms timer
# resolution around the whole run (the log-file path from GetModuleFileNameA lies inside it)
# and hands its -14 to the system as it is.
# Usage: timer_period_wine_test.sh <qx_loader.exe>  (WINEPREFIX set)
set -eu
loader=$1
wine=/usr/lib/wine/wine64
: "${WINEPREFIX:?a wine prefix is needed}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$loader" "$work/qx_loader.exe"
(cd "$work" && WINEDEBUG=+relay "$wine" ./qx_loader.exe tool > /dev/null 2> relay.txt) || true

# Line number of the first (or, with "last", the last) call matching $1.
call_line() {
    grep -n "Call $1" "$work/relay.txt" | cut -d: -f1 | if [ "${2:-}" = last ]; then tail -n 1; else head -n 1; fi
}
filter=$(call_line 'KERNEL32.SetUnhandledExceptionFilter(' last)
begin=$(call_line 'winmm.timeBeginPeriod(00000001)')
module=$(call_line 'KERNEL32.GetModuleFileNameA(' last)
end=$(call_line 'winmm.timeEndPeriod(00000001)')
exit_call=$(call_line 'KERNEL32.ExitProcess(fffffff2)')
echo "crash filter $filter, timeBeginPeriod $begin, GetModuleFileNameA $module, timeEndPeriod $end, ExitProcess(-14) $exit_call"
for n in "$filter" "$begin" "$module" "$end" "$exit_call"; do
    [ -n "$n" ] || { echo "FAIL: a call is missing from the trace"; exit 1; }
done
[ "$filter" -lt "$begin" ] && [ "$begin" -lt "$module" ] && [ "$module" -lt "$end" ] &&
    [ "$end" -lt "$exit_call" ] || { echo "FAIL: calls out of order"; exit 1; }
echo "PASS"
