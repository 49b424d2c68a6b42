#!/usr/bin/env bash
# The plugins in Debian's LV2 command-line hosts (lilv-utils).
#   tools_test.sh listing BUNDLES           lv2ls and lv2info see both plugins
#                                           and every port as described, and
#                                           sord_validate finds the description
#                                           valid
#   tools_test.sh apply BUNDLES DRAVEL_WAV  lv2apply retunes WAV files exactly
#                                           as dravel-wav --roh does
#   tools_test.sh installed BUILD           after cmake --install the bundle
#                                           loads and finds both libraries
#                                           without LD_LIBRARY_PATH
set -euo pipefail
what=$1
export LV2_PATH=$2
stereo=urn:dravel:retune:stereo
mono=urn:dravel:retune:mono
fail() { echo "FAIL: $*" >&2; exit 1; }

case $what in
listing)
  list=$(lv2ls)
  for uri in $stereo $mono; do
    grep -qx "$uri" <<<"$list" || fail "lv2ls does not list $uri"
  done
  for uri in $stereo $mono; do
    info=$(lv2info "$uri")
    if [ $uri = $stereo ]; then audio="in_l in_r out_l out_r"; else audio="in out"; fi
    # Every port by index and symbol, in order.
    i=0
    for sym in target source engine delay crossfade enabled latency peak pitch $audio; do
      awk -v p="Port $i:" -v s="$sym" '
        $0 ~ "^\t" p "$" { on = 1; next }
        on && /^\tPort [0-9]+:$/ { exit 1 }
        on && $1 == "Symbol:" { exit ($2 == s ? 0 : 1) }
        END { if (!on) exit 1 }' <<<"$info" || fail "$uri: port $i is not $sym"
      i=$((i + 1))
    done
    grep -q "^\tPort $i:" <<<"$info" && fail "$uri: more than $i ports"
    grep -q 'Has latency:.*reported by port 6' <<<"$info" || fail "$uri: latency port"
    grep -q 'Designation: http://lv2plug.in/ns/lv2core#enabled' <<<"$info" \
      || fail "$uri: no enable designation"
    grep -q '1 = "High quality"' <<<"$info" && grep -q '0 = "Low latency"' <<<"$info" \
      || fail "$uri: engine scale points"
    grep -q 'Default:     432.000000' <<<"$info" && grep -q 'Default:     440.000000' <<<"$info" \
      || fail "$uri: default pitches"
    grep -q 'Required Features' <<<"$info" && fail "$uri: requires host features"
  done
  # The bundle's description is valid against the LV2 vocabularies.
  schemas=$(find /usr/lib/lv2 -name '*.ttl')
  # shellcheck disable=SC2086
  if ! report=$(sord_validate $schemas "$LV2_PATH"/dravel.lv2/*.ttl 2>&1); then
    echo "$report" >&2
    fail "sord_validate finds errors"
  fi
  echo "lv2ls and lv2info: both plugins, all ports; sord_validate: no errors"
  ;;
apply)
  wav=$3
  tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
  # rate channels plugin-controls | dravel-wav options
  cases=(
    "48000 2 |"
    "48000 2 -c target 432.1 -c source 441.3 -c delay 1000 -c crossfade 0.2|--hz 432.1 --von 441.3 --delay 1000 --crossfade 0.2"
    "44100 1 -c target 466.2|--hz 466.2"
    "8000 1 -c delay 64|--delay 64"
    "192000 2 -c delay 65536 -c source 415|--delay 65536 --von 415"
    "48000 2 -c engine 1|--hq"
    "44100 1 -c engine 1 -c target 392|--hq --hz 392"
    "8000 2 -c engine 1|--hq"
  )
  n=0
  for c in "${cases[@]}"; do
    rate=${c%% *}; rest=${c#* }; ch=${rest%% *}; rest=${rest#* }
    controls=${rest%%|*}; options=${rest#*|}
    uri=$stereo; [ "$ch" = 1 ] && uri=$mono
    # A chord and a sweep in 32-bit float: the files must agree in every bit.
    sox -n -r "$rate" -c "$ch" -e floating-point -b 32 "$tmp/in.wav" \
      synth 1.5 sine 440 sine 330 synth 1.5 sine mix 100-3000 gain -9
    # shellcheck disable=SC2086
    lv2apply -i "$tmp/in.wav" -o "$tmp/plugin.wav" $controls "$uri" >/dev/null
    # shellcheck disable=SC2086
    "$wav" "$tmp/in.wav" "$tmp/program.wav" --roh $options >/dev/null
    sox "$tmp/plugin.wav" -t f32 "$tmp/plugin.f32" 2>/dev/null
    sox "$tmp/program.wav" -t f32 "$tmp/program.f32" 2>/dev/null
    [ -s "$tmp/plugin.f32" ] || fail "no output for: $c"
    cmp -s "$tmp/plugin.f32" "$tmp/program.f32" || fail "lv2apply and dravel-wav --roh differ: $c"
    n=$((n + 1))
  done
  echo "lv2apply equals dravel-wav --roh bit for bit in $n cases"
  ;;
installed)
  tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
  cmake --install "$2" --prefix "$tmp/prefix" >/dev/null
  bundle=$(find "$tmp/prefix" -type d -name dravel.lv2)
  [ -n "$bundle" ] || fail "no dravel.lv2 installed"
  case $bundle in "$tmp/prefix"/lib*/lv2/dravel.lv2) ;; *) fail "bundle at $bundle" ;; esac
  for f in manifest.ttl dravel.ttl dravel.so; do [ -f "$bundle/$f" ] || fail "no $f"; done
  # The libraries the plugin loads are the installed ones, two folders up.
  libdir=$(cd "$bundle/../.." && pwd)
  deps=$(env -u LD_LIBRARY_PATH ldd "$bundle/dravel.so")
  for lib in libdravel_dsp libdravel_stretch; do
    grep -q "$lib.so => $libdir/" <<<"$deps" || fail "$lib not found in $libdir: $deps"
  done
  export LV2_PATH=$(dirname "$bundle")
  lv2ls | grep -qx $stereo || fail "lv2ls does not see the installed bundle"
  sox -n -r 48000 -c 2 -e floating-point -b 32 "$tmp/in.wav" synth 0.5 sine 440
  env -u LD_LIBRARY_PATH lv2apply -i "$tmp/in.wav" -o "$tmp/out.wav" $stereo >/dev/null
  [ -s "$tmp/out.wav" ] || fail "the installed plugin wrote nothing"
  echo "installed bundle loads from $bundle"
  ;;
*) fail "unknown test $what" ;;
esac
