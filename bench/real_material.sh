#!/bin/sh
# Prepares the real recordings for `stretch_bench real DIR`: drum loops,
# instruments and crowd noise from Debian's lmms-common and a speech prompt
# from asterisk-core-sounds-en-wav (8 kHz, so it covers speech below 4 kHz
# only), cut to at most 6 s and converted to 48 kHz stereo 16-bit WAV with
# sox. The packages are only downloaded and unpacked here, not installed;
# needs apt-get (with its package lists) and sox.
#
#   bench/real_material.sh [DIR]      (default: build/real-material)
set -eu
out=${1:-build/real-material}
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && apt-get download -q lmms-common asterisk-core-sounds-en-wav >/dev/null)
for deb in "$tmp"/*.deb; do dpkg-deb -x "$deb" "$tmp/root"; done
lmms=$tmp/root/usr/share/lmms/samples
speech=$tmp/root/usr/share/asterisk/sounds/en_US_f_Allison
convert() {  # source, name
  sox -q "$1" -b 16 "$out/$2.wav" trim 0 6 channels 2 rate -v 48000
}
convert "$lmms/beats/break01.ogg" drums_break
convert "$lmms/beats/jungle01.ogg" drums_jungle
convert "$lmms/beats/909beat01.ogg" drums_909
convert "$lmms/beats/house_loop01.ogg" drums_house
convert "$lmms/instruments/piano02.ogg" piano
convert "$lmms/instruments/steel_guitar01.ogg" guitar
convert "$lmms/instruments/violin_fingered01.ogg" violin
convert "$lmms/instruments/cello01.ogg" cello
convert "$lmms/instruments/flute01.ogg" flute
convert "$lmms/latin/latin_guitar03.ogg" latin_guitar
convert "$lmms/misc/applause01.ogg" applause
convert "$speech/demo-instruct.wav" speech
ls "$out"
