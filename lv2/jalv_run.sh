#!/usr/bin/env bash
# A real-time run: jackd with its dummy backend hosts the stereo plugin in
# jalv for a few seconds; the engine is switched both ways and bypass is
# toggled while it runs. Passes when the latency port follows the engine
# and jackd reports no xrun.
#
#   lv2/jalv_run.sh [LV2_PATH]     (default: build/release/lv2/bundles)
#
# Needs the Debian packages jackd2 and jalv (not installed by setup.sh).
# Not part of CI: whether a cycle overruns is a question of scheduling,
# and there jackd runs without real-time priority beside the parallel test
# jobs on two shared cores, so an xrun would say nothing about the plugin.
set -euo pipefail
cd "$(dirname "$0")/.."
export LV2_PATH=${1:-$PWD/build/release/lv2/bundles}
for tool in jackd jalv; do
  command -v $tool >/dev/null || { echo "needs $tool: apt-get install jackd2 jalv" >&2; exit 2; }
done
tmp=$(mktemp -d)
server=dravel-$$
export JACK_DEFAULT_SERVER=$server JACK_NO_AUDIO_RESERVATION=1
jackd --no-realtime -n "$server" -d dummy -r 48000 -p 256 >"$tmp/jackd.log" 2>&1 &
jackd_pid=$!
trap 'kill $jackd_pid 2>/dev/null; wait $jackd_pid 2>/dev/null; rm -rf "$tmp"' EXIT
sleep 1.5

# jalv's console reads commands from its standard input.
{
  sleep 1; echo monitors
  echo "set engine 1"; sleep 1.5; echo monitors
  echo "set engine 0"; sleep 0.03; echo "set engine 1"; sleep 0.5; echo "set engine 0"
  sleep 1; echo monitors
  echo "set enabled 0"; sleep 0.5; echo "set enabled 1"; sleep 0.5; echo monitors
} | timeout 20 jalv -n dravel urn:dravel:retune:stereo >"$tmp/jalv.log" 2>&1

latencies=$(grep -o 'latency = [0-9]*' "$tmp/jalv.log" | awk '{print $3}' | tr '\n' ' ')
echo "latency port: $latencies"
[ "$latencies" = "1024 11520 1024 1024 " ] || { cat "$tmp/jalv.log"; echo "FAIL: latency port" >&2; exit 1; }
if grep -qi xrun "$tmp/jackd.log"; then
  grep -i xrun "$tmp/jackd.log"; echo "FAIL: xrun" >&2; exit 1
fi
echo "jalv on jackd (dummy): engine switched both ways, no xrun"
