#!/usr/bin/env bash
# Brings the Windows build's dependencies from Debian's source packages into
# DIR (default build-windows/deps): TinyXML 2.6.2 with Debian's patches,
# the Boost 1.74 library sources the build compiles, a folder exposing the
# installed Boost headers, and Google Benchmark.  The archive is the one the
# machine's own apt sources name; a private list and private state keep the
# machine's apt configuration as it is.  A second run finds DIR ready.
set -euo pipefail
dir=${1:-build-windows/deps}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
if [ -f "$dir/ready" ]; then
  echo "windows: dependency sources ready in ${dir#"$PWD"/}"
  exit 0
fi

apt_dir=$dir/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/parts" "$dir/download"

# The first archive and suite of the machine's sources, one-line or deb822.
uri="" suite="" keyring=""
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  uri=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)
  suite=$(awk '/^Suites:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)
  keyring=$(awk '/^Signed-By:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)
fi
if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
  read -r uri suite < <(awk '$1 == "deb" && $2 !~ /^\[/ {print $2, $3; exit}' /etc/apt/sources.list)
fi
if [ -z "$uri" ] || [ -z "$suite" ]; then
  echo "windows: no Debian archive found in the machine's apt sources" >&2
  exit 1
fi
options=""
[ -n "$keyring" ] && options="[signed-by=$keyring] "
echo "deb-src ${options}$uri $suite main" >"$apt_dir/sources.list"

apt_private=(-o "Dir::Etc::SourceList=$apt_dir/sources.list"
             -o "Dir::Etc::SourceParts=$apt_dir/parts"
             -o "Dir::State::Lists=$apt_dir/lists")
echo "windows: fetching the source packages tinyxml, boost1.74, benchmark"
apt-get -q "${apt_private[@]}" update >"$apt_dir/update.log" 2>&1 ||
  { cat "$apt_dir/update.log" >&2; exit 1; }
(cd "$dir/download" &&
  apt-get -q "${apt_private[@]}" source --download-only tinyxml boost1.74 benchmark \
    >"$apt_dir/source.log" 2>&1) || { cat "$apt_dir/source.log" >&2; exit 1; }

echo "windows: unpacking and patching"
rm -rf "$dir/tinyxml" "$dir/boost" "$dir/benchmark" "$dir/include"
tar -xzf "$dir"/download/tinyxml_*.orig.tar.gz -C "$dir"
tar -xJf "$dir"/download/tinyxml_*.debian.tar.xz -C "$dir/tinyxml"
while read -r patch; do
  case "$patch" in ''|'#'*) continue ;; esac
  patch -s -p1 -d "$dir/tinyxml" <"$dir/tinyxml/debian/patches/$patch"
done <"$dir/tinyxml/debian/patches/series"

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

rm -rf "$dir/download" "$apt_dir"
touch "$dir/ready"
echo "windows: dependency sources ready in ${dir#"$PWD"/}"
