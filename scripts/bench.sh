#!/usr/bin/env bash
# Builds the benchmark in Release, generates its inputs (the full 1 MiB PSF 1.4 image, a
# 100,000-point GPX file and Kavel50 drives of 100 and 1,000 rides, and of 250, 1,000, 4,000 and 16,000 rides to delete, against the removal of their ride files alone) and prints our times,
# gpsbabel's and the bare Qt floor's, with their ratios and peak memory; a Kavel40 profile write has for its floor its flash
# commands replayed alone with its recovery copy; the daemon's page of a Kavel50 of 1,000 rides is timed
# against a static file of its size from the same daemon, and that file against the page's HTTP server run
# alone, asked by 1 and by 50 clients at once. Not part of the test run. Extra arguments go to orvo-bench
# (--runs N, --work DIR).
set -euo pipefail

usage() {
    cat <<'USAGE'
usage: bash scripts/bench.sh [--runs N] [--work DIR]
       bash scripts/bench.sh --help

Builds the benchmark in Release, generates its inputs and prints our times, gpsbabel's and the
bare Qt floor's, with their ratios and peak memory.

Options:
  --runs N    runs of each measure (at least 1)
  --work DIR  keeps the generated inputs in DIR (a temporary folder)

Environment:
  ORVO_BENCH_BUILD_DIR  the build folder (build/bench)
  ORVO_JOBS             parallel build jobs (the number of processors)
USAGE
}

refuse() {
    usage >&2
    exit 2
}

# Checked before the build starts: a mistyped option must not cost a Release build.
arguments=("$@")
while [ $# -gt 0 ]; do
    case "$1" in
    -h | --help)
        usage
        exit 0
        ;;
    --runs)
        [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || refuse
        shift 2
        ;;
    --work)
        [ -n "${2:-}" ] || refuse
        shift 2
        ;;
    *) refuse ;;
    esac
done

top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

build=${ORVO_BENCH_BUILD_DIR:-$top/build/bench}
jobs=${ORVO_JOBS:-$(nproc)}

source "$top/scripts/configurations.sh"
orvo_configure bench "$build" >/dev/null
mapfile -t targets < <(orvo_targets bench)
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

command -v gpsbabel >/dev/null || echo "gpsbabel is not installed: the peer columns stay empty"
"$build/bin/orvo-bench" "${arguments[@]}"
