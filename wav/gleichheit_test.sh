#!/usr/bin/env bash
# The Windows build (under Wine) and the native build give the same results:
# tones, retunes (both engines, several factors, 16-bit and float, one to
# eight channels) and their measurements byte for byte, the same report
# texts (line ends aside), and the same self-check report but for the
# lines that show time.
#   gleichheit_test.sh NATIVE_BUILD_DIR WINDOWS_PROGRAM_DIR
set -euo pipefail
nativ=$(cd "$1" && pwd); win=$(cd "$2" && pwd)
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/n" "$tmp/w"
fehler=0

# Runs one command line in both builds; its standard output and error
# stream land in $tmp/{n,w}/$name.{out,err}, CR LF turned into LF.
beide() {  # name, arguments...
  local name=$1; shift
  local cn=0 cw=0
  (cd "$tmp/n" && "$nativ/wav/dravel-wav" "$@" >"$name.out" 2>"$name.err") || cn=$?
  (cd "$tmp/w" && wine "$win/dravel-wav.exe" "$@" >"$name.out" 2>"$name.err" </dev/null) || cw=$?
  sed -i 's/\r$//' "$tmp/w/$name.out" "$tmp/w/$name.err"
  if [ "$cn" != "$cw" ]; then
    echo "FEHLER $name: exit code $cn native, $cw Windows"; fehler=1
  fi
}

# The two texts without the lines that show time.
gleicher_text() {  # name, file
  local a b
  a=$(grep -v -e 'Rechenzeit' -e 'eines Kerns' "$tmp/n/$2" || true)
  b=$(grep -v -e 'Rechenzeit' -e 'eines Kerns' "$tmp/w/$2" || true)
  if [ "$a" != "$b" ]; then
    echo "FEHLER $1: $2 differs"; diff <(echo "$a") <(echo "$b") | head -n 20; fehler=1
  fi
}

gleiche_datei() {  # name, file
  if ! cmp -s "$tmp/n/$2" "$tmp/w/$2"; then
    echo "FEHLER $1: $2 differs"; fehler=1
  fi
}

toene=("t1 440 0.6 48000 1" "t2 441 0.5 44100 2" "t6 1000 0.3 96000 6" "t8 220 0.4 48000 8")
for t in "${toene[@]}"; do
  set -- $t
  beide "ton_$1" --ton "$1.wav" "$2" "$3" "$4" "$5"
  gleiche_datei "ton_$1" "$1.wav"; gleicher_text "ton_$1" "ton_$1.out"
done

optionen=("" "--hq" "--faktor 1.5 --float" "--hz 432 --hq --float" "--faktor 0.75 --roh"
          "--hz 415.3 --von 440 --delay 1024 --crossfade 0.1" "--faktor 2 --hq")
for t in "${toene[@]}"; do
  set -- $t
  ein=$1
  for i in "${!optionen[@]}"; do
    name="${ein}_$i"
    # shellcheck disable=SC2086
    beide "$name" "$ein.wav" "$name.wav" ${optionen[$i]}
    gleiche_datei "$name" "$name.wav"
    gleicher_text "$name" "$name.out"; gleicher_text "$name" "$name.err"
  done
  # A float file as input, and the measurement of every result.
  beide "${ein}_f" "${ein}_2.wav" "${ein}_f.wav" --faktor 0.9
  gleiche_datei "${ein}_f" "${ein}_f.wav"; gleicher_text "${ein}_f" "${ein}_f.out"
  for f in "$ein" "${ein}_0" "${ein}_3" "${ein}_f"; do
    beide "miss_$f" --miss "$f.wav"
    gleicher_text "miss_$f" "miss_$f.out"; gleicher_text "miss_$f" "miss_$f.err"
  done
done

# The self-check, each beside its own libraries.
(cd "$tmp/n" && "$nativ/check/dravel-check" >check.out 2>check.err) || true
(cd "$tmp/w" && wine "$win/dravel-check.exe" >check.out 2>check.err </dev/null) || true
sed -i 's/\r$//' "$tmp/w/check.out" "$tmp/w/check.err"
zeit='Rechenzeit|Echtzeit|[0-9] s fuer|eines Kerns|ms pro|[0-9] s$'
a=$(grep -v -E "$zeit" "$tmp/n/check.out" || true)
b=$(grep -v -E "$zeit" "$tmp/w/check.out" || true)
if [ "$a" != "$b" ]; then
  echo "FEHLER dravel-check: report differs"; diff <(echo "$a") <(echo "$b") | head -n 40; fehler=1
fi
grep -q ' 75 Pruefungen, 0 gefallen' "$tmp/w/check.out" || { echo "FEHLER dravel-check.exe: not 75 of 75"; fehler=1; }
cmp -s "$tmp/n/check.err" "$tmp/w/check.err" || { echo "FEHLER dravel-check: error streams differ"; fehler=1; }

[ $fehler -eq 0 ] && echo "both builds agree: ${#toene[@]} tones, $(( ${#toene[@]} * (${#optionen[@]} + 1) )) retunes, $(( ${#toene[@]} * 4 )) measurements, the self-check"
exit $fehler
