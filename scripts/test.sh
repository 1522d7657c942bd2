#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test, after building and starting what a user builds. Exits non-zero on any
# failure. This is exactly what CI runs.
set -euo pipefail

usage() {
    cat <<'USAGE'
usage: bash scripts/test.sh
       bash scripts/test.sh --help

Installs what is missing, checks the format, builds with AddressSanitizer and
UndefinedBehaviorSanitizer and runs every test with ctest; exits non-zero on any failure. It
also builds what a user builds, with warnings as errors: the run build as scripts/run.sh makes
it (under build/checked-run), whose daemon it starts on the demo devices and stops, and the
benchmark as scripts/bench.sh makes it (under build/checked-bench).

Environment:
  ORVO_BUILD_DIR  the test build's folder (build/asan)
  ORVO_JOBS       parallel build and test jobs (the number of processors)
USAGE
}

for argument in "$@"; do
    case "$argument" in
    -h | --help)
        usage
        exit 0
        ;;
    *)
        usage >&2
        exit 2
        ;;
    esac
done

top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

bash scripts/install-deps.sh

build=${ORVO_BUILD_DIR:-$top/build/asan}
jobs=${ORVO_JOBS:-$(nproc)}

bash scripts/check-format.sh

source "$top/scripts/configurations.sh"

orvo_configure test "$build" ON
cmake --build "$build" -j "$jobs"

# The builds a user makes, checked with warnings as errors: the run build exactly as run.sh makes
# it (which cmake --install installs) and the benchmark's as bench.sh makes it. The run build's
# daemon then starts on the demo devices as the README says, and stops cleanly.
run_build=$top/build/checked-run
orvo_configure run "$run_build" ON
mapfile -t targets < <(orvo_targets run-demo)
cmake --build "$run_build" -j "$jobs" --target "${targets[@]}"
bench_build=$top/build/checked-bench
orvo_configure bench "$bench_build" ON
mapfile -t targets < <(orvo_targets bench)
cmake --build "$bench_build" -j "$jobs" --target "${targets[@]}"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$run_build/CMakeCache.txt")
bash tests/scripts/RunBuildDemoTest.sh "$top" "$run_build" "$version"

# Leaks fail the test that made them; what the libraries keep until the exit is listed, with its
# reason, in tests/lsan.supp. QtWebEngine itself trips the new/delete type check inside its own
# library.
export ASAN_OPTIONS=detect_leaks=1:new_delete_type_mismatch=0:abort_on_error=0
# The leak check does not read the threads' thread-local storage: this toolchain's checker
# crashes on it in the programs with many threads (the web engine's). What only a thread-local
# pointer holds is then reported as leaked, so nothing of ours goes unseen.
export LSAN_OPTIONS=suppressions=$top/tests/lsan.supp:print_suppressions=0:use_tls=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QTWEBENGINE_CHROMIUM_FLAGS="--no-sandbox --disable-gpu"

cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 300
