#!/usr/bin/env bash
# Builds and runs every test of dravel: the release build, the same tests
# under AddressSanitizer + UndefinedBehaviorSanitizer (LeakSanitizer included),
# the concurrency tests under ThreadSanitizer, and a minute of fuzzing of the
# WAV reader, and the cross build for 64-bit Windows with its tests under
# Wine. Installs what is missing first (Debian packages).
#   ./test.sh            all stages
#   ./test.sh STAGE...   only these: release asan tsan fuzz windows
set -euo pipefail
cd "$(dirname "$0")"
. scripts/setup.sh

jobs=$(nproc)
stages=("$@")
[ ${#stages[@]} -eq 0 ] && stages=(release asan tsan fuzz windows)
case " ${stages[*]} " in
  *" windows "*) dravel_setup "${dravel_windows_pkgs[@]}" ;;
  *) dravel_setup ;;
esac

configure_build() {  # dir, cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -Wno-dev "$@" >/dev/null
  # Warnings are errors (the top-level CMakeLists sets that): the build's own
  # output is shown only when it fails.
  local log
  log=$(mktemp)
  if ! cmake --build "$dir" -j"$jobs" >"$log" 2>&1; then
    grep -E -B2 -A8 'error|Error' "$log" | head -n 200
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}

for stage in "${stages[@]}"; do
  echo "=== test stage: $stage"
  case $stage in
    release)
      # Every source file as .clang-format has it (where this is a git checkout).
      if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files -z '*.cpp' '*.h' '*.c' '*.inc' | xargs -0 clang-format --dry-run --Werror
      fi
      configure_build build/release -DCMAKE_BUILD_TYPE=Release
      ctest --test-dir build/release --output-on-failure -j"$jobs"
      ;;
    asan)
      configure_build build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DDRAVEL_SANITIZE=address,undefined -DDRAVEL_BENCH=OFF
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
      UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir build/asan --output-on-failure -j"$jobs" -LE 'nosan'
      ;;
    tsan)
      configure_build build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DDRAVEL_SANITIZE=thread -DDRAVEL_BENCH=OFF
      TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
        ctest --test-dir build/tsan --output-on-failure -L concurrency
      ;;
    fuzz)
      CC=clang CXX=clang++ configure_build build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DDRAVEL_FUZZ=ON -DDRAVEL_TESTS=OFF -DDRAVEL_BENCH=OFF
      corpus=$(mktemp -d)
      cp wav/testdaten/*.wav "$corpus"/
      build/fuzz/wav/wav_lesen_fuzz -max_total_time=60 -rss_limit_mb=4096 \
        -print_final_stats=1 "$corpus" 2>&1 | tail -n 12
      rm -rf "$corpus"
      ;;
    windows)
      # Wine's server and helper services would inherit an output pipe (the
      # build's test discovery, CTest's) and keep it open: one server,
      # started with every standard stream redirected, serves the whole
      # stage in a prefix of its own and is stopped afterwards.
      mkdir -p build/windows
      export WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-$PWD/build/windows/wine}
      (wineserver -p >/dev/null 2>&1 </dev/null &)
      wine cmd /c exit >/dev/null 2>&1 </dev/null
      configure_build build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
        -DCMAKE_BUILD_TYPE=Release -DDRAVEL_BENCH=OFF -DDRAVEL_FUZZ=OFF
      status=0
      # Now and then a Wine client loses its server connection ("recvmsg:
      # Connection reset by peer") and its test dies at once, before any of
      # our code runs; such a test gets one more run. A test that fails
      # twice fails the stage.
      ctest --test-dir build/windows --output-on-failure -j"$jobs" --repeat until-pass:2 \
        </dev/null || status=$?
      # The same results as the native build, byte for byte.
      if [ $status -eq 0 ]; then
        cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -Wno-dev >/dev/null
        cmake --build build/release -j"$jobs" --target dravel-wav dravel-check >/dev/null
        bash wav/gleichheit_test.sh build/release build/windows/bin </dev/null || status=$?
      fi
      wineserver -k || true
      [ $status -eq 0 ]
      ;;
    *) echo "unknown stage: $stage" >&2; exit 2 ;;
  esac
done
echo "=== all test stages passed: ${stages[*]}"
