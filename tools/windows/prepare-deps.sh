#!/usr/bin/env bash
# Brings the Windows build's dependencies from Debian's source packages into
# DIR (default build-windows/deps): TinyXML 2.6.2 with Debian's patches,
# the Boost 1.74 library sources the build compiles, a folder exposing the
# installed Boost headers, and Google Benchmark; and a link DIR/media to
# the media libraries of quorvane-rec.exe (build-media.sh).  The archive is
# the one the machine's own apt sources name (debian-sources.sh).  A second
# run finds DIR ready.
set -euo pipefail
dir=${1:-build-windows/deps}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tools/windows/debian-sources.sh
. "$here/debian-sources.sh"
# quorvane-rec.exe's media libraries, built once per machine into the
# user's cache; DIR/media links to them.
"$here/build-media.sh" "$dir/media"
if [ -f "$dir/ready" ]; then
  echo "windows: dependency sources ready in ${dir#"$PWD"/}"
  exit 0
fi

debian_sources_init "$dir/apt"
echo "windows: fetching the source packages tinyxml, boost1.74, benchmark"
debian_sources_fetch "$dir/download" tinyxml boost1.74 benchmark

echo "windows: unpacking and patching"
rm -rf "$dir/tinyxml" "$dir/boost" "$dir/benchmark" "$dir/include"
tar -xzf "$dir"/download/tinyxml_*.orig.tar.gz -C "$dir"
tar -xJf "$dir"/download/tinyxml_*.debian.tar.xz -C "$dir/tinyxml"
debian_patch "$dir/tinyxml"

boost_tar=$(ls "$dir"/download/boost1.74_*.orig.tar.xz)
top=$({ tar -tJf "$boost_tar" || true; } | head -n 1 | cut -d/ -f1)
tar -xJf "$boost_tar" -C "$dir" \
  "$top/libs/thread/src" "$top/libs/chrono/src" "$top/libs/atomic/src" \
  "$top/libs/date_time/src"
[ "$top" = boost ] || mv "$dir/$top" "$dir/boost"

mkdir -p "$dir/benchmark"
bench_tar=$(ls "$dir"/download/benchmark_*.orig.tar.* | head -n 1)
tar -xf "$bench_tar" -C "$dir/benchmark" --strip-components=1

# The installed headers are Boost 1.74 too; a folder holding only a link
# to them keeps the rest of /usr/include (glibc's headers) out of reach.
mkdir -p "$dir/include"
ln -s /usr/include/boost "$dir/include/boost"

rm -rf "$dir/download" "$dir/apt"
touch "$dir/ready"
echo "windows: dependency sources ready in ${dir#"$PWD"/}"
