#!/usr/bin/env bash
# The main job of dravel. Installs what is missing (Debian packages), builds,
# then
#   ./run.sh                      demonstrates a retune: a generated 440 Hz test
#                                 tone retuned to 432 Hz with both engines, each
#                                 result measured with --miss
#   ./run.sh ARGUMENTS...         runs dravel-wav with these arguments, e.g.
#   ./run.sh song.wav song-432.wav [--hq] [--float] ...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/scripts/setup.sh"
dravel_setup >&2

build="$here/build/release"
cmake -S "$here" -B "$build" -Wno-dev -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target dravel-wav dravel-check >/dev/null
wav="$build/wav/dravel-wav"

if [ $# -gt 0 ]; then
  exec "$wav" "$@"
fi

demo="$build/demo"
mkdir -p "$demo"
echo "== Test tone: 440 Hz, 10 s, stereo, 48000 Hz"
"$wav" --ton "$demo/ton-440.wav" 440 10
echo
echo "== Retune to A = 432 Hz with the low-latency delay-line engine"
"$wav" "$demo/ton-440.wav" "$demo/ton-432.wav"
echo
echo "== Retune to A = 432 Hz with the high-quality engine"
"$wav" "$demo/ton-440.wav" "$demo/ton-432-hq.wav" --hq
echo
echo "== Measured pitch"
for f in ton-440 ton-432 ton-432-hq; do
  "$wav" --miss "$demo/$f.wav"
done
echo
echo "Files are in $demo"
