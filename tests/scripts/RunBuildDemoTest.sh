#!/usr/bin/env bash
# The README's run command over the run build, without building again: `run.sh --demo daemon`
# on a data folder of its own whose settings name a free port serves the demo's Kavel50, and
# the daemon, sent SIGTERM, ends with exit 0, which the script passes on as its own.
#
#   RunBuildDemoTest.sh <source folder> <run build folder> <program version>
set -uo pipefail

top=$1
build=$2
version=$3

source "$(dirname "$0")/ScriptTestLib.sh"

mkdir -p "$work/data" "$work/tmp"
port=$(free_port)
write_settings "$work/data/orvo.ini" "$port"

export TMPDIR="$work/tmp" ORVO_DATA_DIR="$work/data" ORVO_BUILD_DIR="$build" ORVO_SKIP_BUILD=1
unset ORVO_PLATFORM

bash "$top/scripts/run.sh" --demo daemon >"$work/out" 2>&1 &
script_pid=$!
# run.sh gives up by itself when the page does not answer within its own wait.
until grep -q "answers on http://127.0.0.1:$port/?token=" "$work/out"; do
    kill -0 "$script_pid" 2>/dev/null || fail "the script ended before the run build's page answered"
    sleep 0.5
done
grep -q "Kavel50" <<<"$(page "$port")" || fail "the run build's page does not show the demo's Kavel50"
daemon_pid=$(pgrep -P "$script_pid" -x orvo-daemon)
[ -n "$daemon_pid" ] || fail "no daemon below the script"

kill -TERM "$daemon_pid"
code=0
wait "$script_pid" || code=$?
script_pid=
[ "$code" -eq 0 ] || fail "the run build's daemon exited $code after SIGTERM"
echo "ok: the run build's demo daemon served its page on port $port and ended with 0 on SIGTERM"
