#!/usr/bin/env bash
# An operator's day: the gateway and two or three simulated vehicles driven
# through seeded random operator actions, second-client requests, set-ups and
# vehicle faults (among them a stall of the gateway's writes while go-tos
# queue, then Land or Return, and the gateway program stopped, or killed
# outright, and started again while one vehicle flies under control and
# another was left in the air earlier), and with --page the page's own
# operations in Chromium, loaded through a relay on its path to the gateway
# (its connects, Stop, end of session, fleet focus, Land and Return pressed
# while they run, a reload, a second page, Acknowledge; one snapshot request
# lost or held, one answer held back while the link goes, the whole feed
# stopped for seconds; its go-to held inside or past its answer window before
# its Land or Return, its Land held past that window, its go-to waiting on a
# stalled link; the browser's clock stepped in flight; local clients that
# trickle, read slowly, post and never read, or flood go-tos while Land is
# pressed; another client's command right after its Land or Return), every
# invariant checked after each step. Each press on the page is judged from
# the page's operation record once its outcome settles.
# Prints each step, then the steps, the invariant checks, per rule what the
# run's own records held for it, what it judged and passed, and what it could
# not judge and why, the pairs of neighbouring steps visited, the worst
# Land/Return latency, the worst state age and the gateway's descriptors and
# memory. A broken invariant, or a rule that judged none of what the records
# held for it, ends the run with the steps so far and the last snapshot, and
# in its last lines the rule that broke, its evidence and the replay.
# Usage: bench/operator_day.sh [--seed N] [--seconds S] [--steps K] [--page] [--favour STEP,...] [BUILD_DIR]
# (default: a fresh seed, an hour, BUILD_DIR build; --page keeps the built page
# open in Chromium for most of the run, which needs frontend/dist; --favour
# has the named steps come soon, as the runner's own check needs).
set -euo pipefail
cd "$(dirname "$0")/.."
seed=$(( $(date +%s) % 1000000 ))
seconds=3600
steps=
page=0
favour=
build=build
while [ $# -gt 0 ]; do
  case $1 in
    --seed) seed=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --steps) steps=$2; shift 2 ;;
    --page) page=1; shift ;;
    --favour) favour=$2; shift 2 ;;
    -*) echo "operator_day: unknown option $1" >&2; exit 2 ;;
    *) build=$1; shift ;;
  esac
done
bench_name=operator_day
source bench/bench_lib.sh
require_tools npx python3
gateway=$PWD/$build/src/bin/tolvane_gateway
vehicle=$PWD/$build/tools/sim_vehicle/sim_vehicle
require_programs "$gateway" "$vehicle"
[ -d frontend/node_modules ] || { echo "$bench_name: run npm ci in frontend first" >&2; exit 1; }
[ -f frontend/dist/index.html ] || { echo "$bench_name: build the page first (scripts/build-page)" >&2; exit 1; }

echo "operator day: seed $seed, ${steps:+$steps steps, }${seconds} s, page ${page}${favour:+, favouring $favour}"
cd frontend
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
TOLVANE_GATEWAY=$gateway SIM_VEHICLE=$vehicle OPERATOR_DAY_SEEDS=$seed OPERATOR_DAY_SECONDS=$seconds \
  OPERATOR_DAY_STEPS=$steps OPERATOR_DAY_PAGE=$page OPERATOR_DAY_FAVOUR=$favour npx vitest run --config vitest.operatorDay.config.ts 2>&1 | tee "$out" || status=$?
# A run that broke ends with which rule, on what evidence, and its replay.
if [ "$status" -ne 0 ]; then
  grep -E '^(operator day: seed [0-9]+ broke |evidence: |replay: )' "$out" | head -n 3
fi
exit "$status"
