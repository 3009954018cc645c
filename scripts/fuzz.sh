#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/, and runs each from its seeds in fuzz/corpus/ for
# FUZZ_SECONDS (30) seconds. Fails on any crash, leak, sanitizer report or broken rule.
#   bash scripts/fuzz.sh                 every target
#   bash scripts/fuzz.sh fuzz_reply ...  only these
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-30}
targets=(fuzz_reply fuzz_address_list fuzz_header_text fuzz_base64 fuzz_quoted_printable
         fuzz_settings_file)
if (($# > 0)); then
  targets=("$@")
fi

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLET_SANITIZE=address,undefined -DQUILLET_BUILD_FUZZ=ON -DQUILLET_WERROR=ON \
  -DQUILLET_BUILD_UI=OFF -DQUILLET_BUILD_TESTS=OFF -DQUILLET_BUILD_BENCH=OFF
cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]}"

# New inputs go to a scratch folder; the seeds in the tree stay as they are. An input that
# fails is kept in build-fuzz/artifacts/ to be run again: build-fuzz/fuzz/<target> <file>.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p build-fuzz/artifacts
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for target in "${targets[@]}"; do
  mkdir -p "$scratch/$target"
  log="$scratch/$target.log"
  if ! "build-fuzz/fuzz/$target" "$scratch/$target" "fuzz/corpus/$target" \
      -max_total_time="$seconds" -timeout=10 -max_len=4096 -print_final_stats=1 \
      -artifact_prefix=build-fuzz/artifacts/ >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz: $target failed" >&2
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "fuzz: $target ran $runs inputs in ${seconds} s without a fault"
done
