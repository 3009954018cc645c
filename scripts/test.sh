#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: first the normal build
# (with the window), then the core library and its tests under AddressSanitizer
# and UndefinedBehaviorSanitizer, then the tests of its threads under ThreadSanitizer, and last the
# fuzz targets, each for 30 s.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLET_WERROR=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLET_WERROR=ON \
  -DQUILLET_SANITIZE=address,undefined -DQUILLET_BUILD_UI=OFF -DQUILLET_BUILD_BENCH=OFF
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

# The test programs whose code starts threads, under ThreadSanitizer: the network tests (the
# lookup thread), the attempts on a worker thread with their hand-over to the form's thread, and
# whole deliveries (the greeting name's lookup thread beside the password command). One entry per program, with the gtest filter of its tests to run ('*' for
# all); a program whose code starts a thread belongs here.
tsan_tests=(
  "test_net *"
  "test_app AttemptOnWorker.*:Delivery.*"
)
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLET_WERROR=ON \
  -DQUILLET_SANITIZE=thread -DQUILLET_BUILD_UI=OFF -DQUILLET_BUILD_BENCH=OFF
cmake --build build-tsan -j "$jobs" --target "${tsan_tests[@]%% *}"
for entry in "${tsan_tests[@]}"; do
  program=${entry%% *}
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    "build-tsan/tests/${program#test_}/$program" --gtest_filter="${entry#* }"
done

# The parsers and coders against inputs nobody wrote: libFuzzer, clang, its own build folder.
bash scripts/fuzz.sh
