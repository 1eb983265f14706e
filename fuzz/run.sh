#!/bin/sh
# Builds the fuzz targets with clang and runs each one for a while.
#   FUZZ_SECONDS  run time per target (default 30)
#   BUILD_DIR     build directory (default build-fuzz in the source tree)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-30}
targets="fuzz_kr7_response fuzz_kr7_packet"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DVELTA3_FUZZ=ON -DVELTA3_TESTS=OFF
cmake --build "$build" --target $targets

# A few valid inputs to start from: an empty response, the error example,
# and a packet of zeros (sum 0, ID 0, W 0).
seed() { mkdir -p "$build/fuzz/corpus/$1"; printf "$3" > "$build/fuzz/corpus/$1/$2"; }
seed fuzz_kr7_response empty '\020\372\020\367\000\001\373'
seed fuzz_kr7_response error '\021\372\021\363\005\002\003\000\001\000\367\017\000\373'
mkdir -p "$build/fuzz/corpus/fuzz_kr7_packet"
head -c 1041 /dev/zero > "$build/fuzz/corpus/fuzz_kr7_packet/zeros"

for t in $targets; do
    echo "== $t (${seconds} s)"
    "$build/fuzz/$t" -max_total_time="$seconds" -max_len=1041 -print_final_stats=1 "$build/fuzz/corpus/$t"
done
