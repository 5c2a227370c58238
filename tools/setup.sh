#!/usr/bin/env bash
# The Debian packages the project needs, installed with apt-get (through
# sudo when not root) when they are missing.
#
#   tools/setup.sh            (./quorvane setup) the packages every build,
#                             test and demo needs; says which it installs,
#                             with apt-get's output, or that all are present
#   tools/setup.sh GROUP...   those and the packages of each GROUP: windows
#                             (the cross-compiler and Wine), package (what
#                             the releases are made with), day (what the
#                             long runs of tools/day.sh use); names only
#                             what it installs, apt-get's output hidden
set -euo pipefail

# Debian packages the project builds, tests and demonstrates with.
packages=(
  build-essential cmake pkg-config
  libtinyxml-dev libboost-thread-dev libboost-chrono-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libavformat-dev libavcodec-dev libavfilter-dev libavutil-dev
  ffmpeg fonts-dejavu-core
  clang libclang-rt-14-dev
  libexpat1-dev
)
# The Windows build: MinGW-w64 to cross-compile (NASM for the media
# libraries' assembly), Wine to run the tests.
windows_packages=(g++-mingw-w64-x86-64-posix wine64 nasm)
# The releases: the Debian package's tools and its checker.
package_packages=(dpkg-dev lintian)
# The long runs of tools/day.sh: libfaketime to speed up the clocks, jq to
# read the audits.
day_packages=(faketime jq)

wanted=("${packages[@]}")
for group in "$@"; do
  case $group in
    windows) wanted+=("${windows_packages[@]}") ;;
    package) wanted+=("${package_packages[@]}") ;;
    day) wanted+=("${day_packages[@]}") ;;
    *) echo "usage: tools/setup.sh [windows] [package] [day]" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  [ $# -gt 0 ] || echo "setup: all packages present"
  exit 0
fi

echo "setup: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
apt_get() { $sudo env DEBIAN_FRONTEND=noninteractive apt-get "$@"; }
if [ $# -eq 0 ]; then
  apt_get update -q
  apt_get install -y -q --no-install-recommends "${missing[@]}"
else
  apt_get update -q >/dev/null
  apt_get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
fi
