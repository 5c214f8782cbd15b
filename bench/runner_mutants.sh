#!/usr/bin/env bash
# The operator's day's own check: each fault one of its rules names is
# planted, one at a time, in a scratch copy of the tree (a git worktree of
# HEAD), which is built there; the day then runs with the page on a seed
# where the step that meets the fault comes (that step favoured), and must
# break on the rule that names it. Each seed first runs once with nothing
# planted, which must hold. Prints one row per run: planted / caught / rule /
# seconds; exits non-zero when a plant was not caught or a clean run broke.
# Usage: bench/runner_mutants.sh [NAME...]   (default: every plant; JOBS as for scripts/build)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bench_name=runner_mutants
source bench/bench_lib.sh
require_tools git python3 npx

scratch=$(mktemp -d /tmp/runner-mutants-XXXXXX)
cleanup() {
  git -C "$root" worktree remove --force "$scratch" >/dev/null 2>&1 || rm -rf "$scratch"
  rm -rf "$work"
}
trap cleanup EXIT
git worktree add --detach "$scratch" HEAD >/dev/null
[ -z "$(git status --porcelain)" ] || echo "$bench_name: uncommitted changes are not in the scratch copy (it is HEAD)" >&2

cd "$scratch"
# The same packages as the checkout's when its lock file is the same; else installed anew.
if cmp -s "$root/frontend/package-lock.json" frontend/package-lock.json && [ -d "$root/frontend/node_modules" ]; then
  ln -s "$root/frontend/node_modules" frontend/node_modules
fi
echo "$bench_name: building the scratch copy at $scratch" >&2
scripts/build-page >/dev/null
JOBS=${JOBS:-4} scripts/build build >/dev/null

python3 - "$@" <<'EOF'
import os, re, subprocess, sys, time

# name, file, what is replaced, by what, what it builds ('page' or 'gateway'),
# seed, steps, favoured steps, the rule that must break (or the rules, where
# more than one names the fault and the first checked breaks).
PLANTS = [
    ('the page never says the gateway is silent',
     'frontend/src/monitor/feedAge.ts',
     'return clock !== null && sinceMade(clock) > STALE_LIMIT_MS;',
     'return clock !== null && sinceMade(clock) > STALE_LIMIT_MS && false;',
     'page', 5, 8, 'page-open,page-feed-stop', 'page-goes-stale'),
    ("the page's snapshot requests wait 600 s for an answer, not 4 s",
     'frontend/src/bridge/shared/deadlines.ts',
     'snapshot: 4_000,',
     'snapshot: 600_000,',
     'page', 5, 8, 'page-open,page-feed-stop', 'page-follows'),
    ("the gateway's check of a page's order switched off",
     'src/corvex_monitor/command_orders.cpp',
     'if (page != pages_.end() && page->second.seq > order.seq) {',
     'if (false && page != pages_.end() && page->second.seq > order.seq) {',
     'gateway', 6, 6, 'page-open,page-held-goto', ('page-keeps-order', 'recovery-is-last')),
    ('"Overridden" never said',
     'frontend/src/commandBay/confirmation.ts',
     "if (later) return { ...base, state: 'overridden',",
     "if (later && later.correlationId < 0) return { ...base, state: 'overridden',",
     'page', 6, 6, 'page-open,page-overridden', 'page-says-command'),
    ('the record of vehicles left not written at exit',
     'src/corvex_monitor/operations/left_record_keeping.cpp',
     'leave_session_vehicle(inner, LeavingCause::Exited);',
     '// planted: nothing left at exit',
     'gateway', 1, 4, 'page-open,gateway-restart', 'gateway-records-left'),
    ("the gateway's request deadline 60 s, not 5 s",
     'src/tolvane_gateway/gateway_limits.hpp',
     'kHttpRequestTimeout{5};',
     'kHttpRequestTimeout{60};',
     'gateway', 1, 4, 'page-open,slow-clients', 'gateway-ends-slow-requests'),
    ("Land locked behind the page's own go-to",
     'frontend/src/store/slices/commandBaySlice.ts',
     'if (pending === null || (!goesOutAtOnce(pending) && dispatcher.inFlight())) return null;',
     'if (pending === null || dispatcher.inFlight()) return null;',
     'page', 1, 3, 'page-open,page-held-goto', 'page-lands-at-once'),
    ("another client's Stop told as the page's own",
     'frontend/src/monitor/ownStops.ts',
     'if (!stop) return false;',
     'if (!stop) return true;',
     'page', 1, 3, 'page-open,ended-elsewhere', 'page-says-elsewhere'),
    ('a refusal never shown as not sent',
     'frontend/src/commandBay/confirmation.ts',
     "deps.update({ state: 'rejected', commandId, droneId, message });",
     "deps.update({ state: 'unanswered', commandId, droneId, message });",
     'page', 1, 3, 'page-open,page-held-goto', 'page-says-command'),
    ("after a relink any session counts as the command's own",
     'frontend/src/commandBay/confirmation.ts',
     "if (link.runtimeId === status.runtimeId && link.sessionId === status.sessionId) return 'same';",
     "if (link.sessionId === status.sessionId) return 'same';",
     'page', 1, 5, 'page-open,page-recovery-lost', 'page-says-command'),
    ('Land refused for its answer window',
     'src/corvex_monitor/operations/commands.cpp',
     'if (order && order->answerByMs && order_kind(command) == CommandOrders::Kind::Other &&',
     'if (order && order->answerByMs &&',
     'gateway', 1, 4, 'page-open,page-held-land', 'page-lands-late'),
    ("one lost snapshot request holds the page's next ones behind it",
     'frontend/src/bridge/gatewayBridge.ts',
     "? { cache: 'no-store', signal: abort.signal }",
     '? { signal: abort.signal }',
     'page', 1, 3, 'page-open,page-feed-swallow', 'page-keeps-reading'),
    ('a late answer undoes a newer one',
     'frontend/src/monitor/answerOrder.ts',
     'if (shown === null || answer.askedAtMs > shown.answeredAtMs) return false;',
     'if (shown === null || answer.askedAtMs > shown.answeredAtMs || answer.seq >= 0) return false;',
     'page', 1, 4, 'page-open,page-late-answer', 'page-keeps-newest'),
    ('a Land sent twice',
     'src/corvex_monitor/operations/commands.cpp',
     'return rt.publish_land(route.peer, route.sessionId, target, corvex_land_command{0}, route.messageId);',
     '(void)rt.publish_land(route.peer, route.sessionId, target, corvex_land_command{0}, route.messageId);\n'
     '            return rt.publish_land(route.peer, route.sessionId, target, corvex_land_command{0}, route.messageId);',
     'gateway', 4, 7, 'page-open,start,connect,authority,takeoff,land', 'frames-asked-for'),
    ('a Land held 1.5 s in the gateway before it is sent',
     'src/corvex_monitor/operations/commands.cpp',
     'return rt.publish_land(route.peer, route.sessionId, target, corvex_land_command{0}, route.messageId);',
     'for (const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);\n'
     '                 std::chrono::steady_clock::now() < until;) {\n            }\n'
     '            return rt.publish_land(route.peer, route.sessionId, target, corvex_land_command{0}, route.messageId);',
     'gateway', 4, 7, 'page-open,start,connect,authority,takeoff,land', 'recovery-reaches-vehicle'),
    # After a Land on the held link is lost, another client's Land on the new session.
    ('a Land answered but never sent',
     'link/runtime/runtime_commands.cpp',
     'const ErrorCode code = runtime.send_envelope_to_peer(peer_id, envelope);',
     'const ErrorCode code = message_type == LandCommand::message_type ? ErrorCode::OK\n'
     '                                                                   : runtime.send_envelope_to_peer(peer_id, envelope);',
     'gateway', 1, 3, 'page-open,page-recovery-lost', ('land-reaches-lease-holder', 'recovery-reaches-vehicle')),
    ("the go-to's answer window reckoned on the browser's wall clock",
     'frontend/src/store/slices/corvexMonitorSlice.ts',
     'const gatewayNowMs = gatewayClock.gatewayNow(pageNowMs());',
     'const gatewayNowMs = Date.now();',
     'page', 6, 5, 'page-open,page-clock-step', 'page-ignores-clock'),
]

wanted = sys.argv[1:]
plants = [p for p in PLANTS if not wanted or p[0] in wanted]
env = dict(os.environ)
rows = []


def build(kind):
    if kind == 'page':
        subprocess.run(['scripts/build-page'], check=True, stdout=subprocess.DEVNULL)
    else:
        subprocess.run(['scripts/build', 'build'], check=True, stdout=subprocess.DEVNULL,
                       env={**env, 'JOBS': env.get('JOBS', '4'), 'TARGET': 'tolvane_gateway'})


def day(seed, steps, favour):
    """The run's broken rule (None when it held), its evidence, its seconds."""
    started = time.time()
    run = subprocess.run(['bench/operator_day.sh', '--seed', str(seed), '--steps', str(steps), '--page', '--favour', favour],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    seconds = time.time() - started
    broke = re.search(r'^operator day: seed \d+ broke (\S+) at step (\d+)', run.stdout, re.M)
    evidence = re.search(r'^evidence: (.*)$', run.stdout, re.M)
    if run.returncode != 0 and not broke:
        return 'the run itself failed', run.stdout[-400:], seconds
    return (broke.group(1) if broke else None), (evidence.group(1) if evidence else ''), seconds


def row(planted, caught, rule, seconds, evidence):
    rows.append((planted, caught, rule, seconds))
    print(f'{planted:62.62} | {caught:8} | {rule:30.30} | {seconds:5.0f} s', flush=True)
    if evidence:
        print(f'    {evidence[:300]}', flush=True)


print(f'{"planted":62} | {"caught":8} | {"rule":30} | seconds', flush=True)
clean = set()
failed = False
for name, path, old, new, kind, seed, steps, favour, rule in plants:
    if (seed, steps, favour) not in clean:
        clean.add((seed, steps, favour))
        broke, evidence, seconds = day(seed, steps, favour)
        row(f'(nothing) seed {seed}, {favour}', 'held' if broke is None else 'BROKE', broke or '-', seconds, evidence if broke else '')
        failed |= broke is not None
    text = open(path).read()
    if text.count(old) != 1:
        row(name, 'NOT PLANTED', f'{path} no longer has it', 0, '')
        failed = True
        continue
    open(path, 'w').write(text.replace(old, new))
    try:
        try:
            build(kind)
        except subprocess.CalledProcessError:
            row(name, 'NOT BUILT', f'{path} does not build with it', 0, '')
            failed = True
            continue
        broke, evidence, seconds = day(seed, steps, favour)
        caught = broke in (rule if isinstance(rule, tuple) else (rule,))
        row(name, 'yes' if caught else 'NO', broke or '(held)', seconds, evidence)
        failed |= not caught
    finally:
        open(path, 'w').write(text)
        build(kind)
sys.exit(1 if failed else 0)
EOF
