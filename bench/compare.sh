#!/usr/bin/env bash
# The bench of this tree against the library of an earlier revision, then
# against this tree's own, back to back:
#   bench/compare.sh [--wine] REV [group...]
# REV's library, simulator and build files (git archive, no worktree made)
# with this tree's bench/, ./run and wine runner over them, in
# build-compare/<commit>/, kept, so that a next call rebuilds only what the
# bench changed.  --wine: both tables of the 64-bit Windows build under
# wine64 (./run bench-windows).  Groups of rows as for ./run bench, or
# VELTA3_BENCH_ROWS.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
command=bench
if [ "${1:-}" = --wine ]; then
    command=bench-windows
    shift
fi
if [ $# -lt 1 ]; then
    echo "usage: $0 [--wine] REV [group...]" >&2
    exit 2
fi
rev=$(git -C "$root" rev-parse --verify "$1^{commit}")
shift

tree=$root/build-compare/$rev
if [ ! -f "$tree/.extracted" ]; then
    rm -rf "$tree"
    mkdir -p "$tree"
    git -C "$root" archive "$rev" | tar -x -C "$tree"
    touch "$tree/.extracted"
fi
# Copies keep their times: ninja rebuilds only what differs.
rm -rf "$tree/bench"
cp -a "$root/bench" "$tree/bench"
cp -a "$root/run" "$tree/run"
cp -a "$root/cmake/wine64-run.sh" "$tree/cmake/wine64-run.sh"

echo "== the library at $(git -C "$root" log -1 --format='%h %s' "$rev")"
"$tree/run" "$command" "$@"
echo
echo "== the library of this tree, $(git -C "$root" describe --always --dirty)"
"$root/run" "$command" "$@"
