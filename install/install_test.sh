#!/usr/bin/env bash
# Installs the build tree into a scratch prefix, then builds the C host
# program against it with pkg-config and with find_package, and runs both.
set -euo pipefail
build=$1; cc=${2:-cc}
src=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
prefix="$tmp/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

libdir=$(dirname "$(find "$prefix" -name 'libdravel_dsp.so*' | head -n1)")
for f in dravel_dsp.h dravel_stretch.h; do test -f "$prefix/include/$f"; done
for p in dravel-wav dravel-check; do test -x "$prefix/bin/$p"; done
# The installed programs find the libraries without any help.
"$prefix/bin/dravel-wav" --ton "$tmp/t.wav" 440 0.1 >/dev/null

# pkg-config
export PKG_CONFIG_PATH="$libdir/pkgconfig"
"$cc" -std=c11 -Wall -Werror -o "$tmp/host-pc" "$src/host.c" \
  $(pkg-config --cflags --libs dravel_dsp dravel_stretch)
LD_LIBRARY_PATH="$libdir" "$tmp/host-pc"

# find_package
cmake -S "$src" -B "$tmp/hb" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" >/dev/null
cmake --build "$tmp/hb" >/dev/null
"$tmp/hb/host"
echo "installed tree works with pkg-config and find_package"
