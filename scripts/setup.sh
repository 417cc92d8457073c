#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build, test and benchmark Tovarin.
# Idempotent: when everything is already there it changes nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang clang-format libclang-rt-14-dev llvm
  python3-dev pybind11-dev duktape-dev
  libutfcpp-dev libcli11-dev libboost1.74-dev nlohmann-json3-dev libdw-dev libelf-dev
  chromium chromium-driver python3-selenium fonts-liberation
  binutils g++-mingw-w64-i686 g++-mingw-w64-i686-posix binutils-mingw-w64-i686
  wine wine32
)

need_i386=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  need_i386=1
fi

missing=()
for p in "${packages[@]}"; do
  # wine32 lives in the i386 architecture.
  name=$p
  [ "$p" = wine32 ] && name=wine32:i386
  if ! dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "$need_i386" = 0 ] && [ "${#missing[@]}" = 0 ]; then
  echo "setup: everything is installed"
  exit 0
fi

sudo=""
if [ "$(id -u)" != 0 ]; then sudo=sudo; fi

if [ "$need_i386" = 1 ]; then
  $sudo dpkg --add-architecture i386
fi
echo "setup: installing ${missing[*]:-(i386 architecture only)}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "setup: done"
