#!/usr/bin/env bash
# Runs a 64-bit Windows program under wine64 for ctest and the test discovery:
#   wine64-run.sh WINE64 PREFIX program.exe [arguments...]
# in a wine prefix of its own (made on first use, once, also when many tests
# start together; without a program only that), without wine's debug chatter,
# and with the CR of the program's CR LF line ends dropped, since the
# discovery reads its listing line by line.
set -eo pipefail
wine64=$1
export WINEPREFIX=$2
shift 2
export WINEDEBUG=${WINEDEBUG:--all}

if [ ! -f "$WINEPREFIX/.velta3-ready" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
        flock 9
        if [ ! -f "$WINEPREFIX/.velta3-ready" ]; then
            WINEDLLOVERRIDES="mscoree,mshtml=" "$wine64" wineboot --init </dev/null >/dev/null 2>&1 || true
            touch "$WINEPREFIX/.velta3-ready"
        fi
    ) 9>"$WINEPREFIX.lock"
fi
[ $# -gt 0 ] || exit 0

# The program's output goes to files first: wine's own background processes
# inherit the program's handles and would hold a pipe open (and its reader
# waiting) long after the program has ended.
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
# Under parallel load wine now and then fails to start a program at all: it
# ends with status 1 before the program has said a word.  Such a start is
# tried once more; a program that wrote anything is never run again.
for attempt in 1 2; do
    status=0
    "$wine64" "$@" </dev/null >"$out" 2>"$err" || status=$?
    [ "$status" -ne 0 ] && [ ! -s "$out" ] && [ ! -s "$err" ] && [ "$attempt" -eq 1 ] || break
    echo "wine64-run.sh: $1 ended with status $status before any output; started again" >&2
done
tr -d '\r' <"$out"
tr -d '\r' <"$err" >&2
# The status also of a failure that came before the program could say a word.
[ "$status" -eq 0 ] || echo "wine64-run.sh: $1 ended with status $status" >&2
exit "$status"
