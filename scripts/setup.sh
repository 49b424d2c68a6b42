#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that
# are missing, after one apt-get update. Sourced by run.sh and test.sh.
# The windows stage of test.sh also needs the cross-compiler and Wine.
dravel_windows_pkgs=(g++-mingw-w64-x86-64-posix wine wine64)

dravel_setup() {
  local pkgs=(cmake g++ make pkg-config libfftw3-dev libgtest-dev libgmock-dev
              libbenchmark-dev librubberband-dev libsndfile1-dev sox clang libclang-rt-14-dev
              valgrind lv2-dev liblilv-dev lilv-utils sordi clang-format "$@")
  local missing=()
  for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' \
      || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
}
