#!/usr/bin/env bash
# Installs the build tree into a scratch prefix, then builds the C host
# program against it with pkg-config and with find_package, and runs both.
set -euo pipefail
build=$1; cc=${2:-cc}
src=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
prefix="$tmp/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

if [ -f "$prefix/bin/dravel_dsp.dll" ]; then
  # Windows (cross-built, run under Wine): DLLs and programs in bin/, the
  # MinGW import libraries (lib*.dll.a) and the MSVC ones (*.lib) in lib/.
  bin="$prefix/bin"; libdir="$prefix/lib"
  for f in dravel_dsp.h dravel_stretch.h; do test -f "$prefix/include/$f"; done
  for n in dravel_dsp dravel_stretch; do
    for f in "$bin/$n.dll" "$libdir/lib$n.dll.a" "$libdir/$n.lib"; do test -f "$f"; done
  done
  for p in dravel-wav dravel-check; do test -f "$bin/$p.exe"; done
  (cd "$tmp" && wine "$bin/dravel-wav.exe" --ton t.wav 440 0.1 >/dev/null </dev/null)
  test -s "$tmp/t.wav"
  # pkg-config (MinGW's import libraries), the MSVC import libraries (which
  # MinGW's linker reads as well) and find_package; each host runs beside
  # the installed DLLs, where Windows looks for them.
  export PKG_CONFIG_PATH="$libdir/pkgconfig"
  "$cc" -std=c11 -Wall -Werror -o "$bin/host-pc.exe" "$src/host.c" \
    $(pkg-config --cflags --libs dravel_dsp dravel_stretch)
  "$cc" -std=c11 -Wall -Werror -o "$bin/host-lib.exe" "$src/host.c" -I"$prefix/include" \
    "$libdir/dravel_dsp.lib" "$libdir/dravel_stretch.lib"
  cmake -S "$src" -B "$tmp/hb" -DCMAKE_TOOLCHAIN_FILE="$src/../cmake/mingw-w64-x86_64.cmake" \
    -Ddravel_DIR="$libdir/cmake/dravel" >/dev/null
  cmake --build "$tmp/hb" >/dev/null
  cp "$tmp/hb/host.exe" "$bin/host-cmake.exe"
  for h in host-pc host-lib host-cmake; do
    # Each binds both DLLs by name at load time.
    imports=$(x86_64-w64-mingw32-objdump -p "$bin/$h.exe" | grep 'DLL Name:')
    grep -q 'dravel_dsp.dll' <<<"$imports"; grep -q 'dravel_stretch.dll' <<<"$imports"
    wine "$bin/$h.exe" </dev/null
  done
  echo "installed tree works with pkg-config, the MSVC import libraries and find_package"
  exit 0
fi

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
