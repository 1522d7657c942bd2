# How each build of the project is made, sourced by the scripts that make one: the test build
# (test.sh), the run build that run.sh starts and cmake --install installs, and the benchmark's
# (bench.sh), and the fuzz targets' (fuzz.sh). test.sh makes the first three, so the builds a user makes are the builds it checks.
# The sourcing script sets $top, the source folder.

# Let clean clones at any path share the compiler cache of earlier builds.
export CCACHE_BASEDIR=$top
export CCACHE_NOHASHDIR=1

# orvo_configure test|run|bench|fuzz <build folder> [warnings-as-errors: ON|OFF]
# A user's build does not stop on a warning (a newer compiler's new warning must not keep anyone
# from starting the program); the project's own checks build with warnings as errors.
orvo_configure() {
    local kind=$1 build=$2 werror=${3:-OFF} options
    case "$kind" in
    test) options=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" -DORVO_SANITIZE=ON) ;;
    run) options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVO_BUILD_TESTS=OFF) ;;
    bench) options=(-DCMAKE_BUILD_TYPE=Release -DORVO_BUILD_TESTS=OFF -DORVO_BUILD_BENCH=ON) ;;
    # With CXX=clang++-14: libFuzzer comes with clang only.
    fuzz) options=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" -DORVO_BUILD_TESTS=OFF -DORVO_BUILD_FUZZ=ON) ;;
    *)
        echo "orvo_configure: no build named $kind" >&2
        return 2
        ;;
    esac
    cmake -S "$top" -B "$build" -G Ninja "${options[@]}" \
        -DORVO_WARNINGS_AS_ERRORS="$werror" \
        -DPython_EXECUTABLE=/usr/bin/python3 \
        -DPython3_EXECUTABLE=/usr/bin/python3 \
        -DPYTHON_EXECUTABLE=/usr/bin/python3
}

# orvo_targets run|run-demo|bench: what a build of that kind builds, one target a line. The run
# build makes everything cmake --install installs, so that it can be installed; the demo adds
# the program that writes its devices. The test build makes everything (no line).
orvo_targets() {
    case "$1" in
    run) printf '%s\n' orvo-daemon orvo-tray orvo_udev_rules ;;
    run-demo) printf '%s\n' orvo-daemon orvo-tray orvo_udev_rules orvo-demo-devices ;;
    bench) printf '%s\n' orvo-bench ;;
    esac
}
