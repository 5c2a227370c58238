#!/usr/bin/env bash
# Releases:
#
#   tools/package.sh stage [test]
#       (./quorvane package) builds only what ships, Linux into
#       build-package/ (Release, for /usr) and Windows into build-windows/
#       (the output in dist/build.log), then makes the releases in dist/;
#       with "test", as ./quorvane test runs it after the Windows stage,
#       tests them as below, the zip's programs in build-windows/wine
#   tools/package.sh make LINUX_BUILD WINDOWS_BUILD DIST
#       makes in DIST the Windows zip (the stripped DLL and test host, two
#       sample recordings made by LINUX_BUILD's quorvane-rec, and
#       README-windows.txt) and the Debian package (CPack in LINUX_BUILD)
#   tools/package.sh test LINUX_BUILD DIST
#       unpacks both into empty folders and runs what they hold: the zip's
#       samples played by quorvane-host.exe under Wine (QUORVANE_WINEPREFIX,
#       with its wineserver running), the package's programs from a
#       dpkg-deb -x tree
#
# Both build trees must carry the same version: their version.txt holds
# the version and the module registration's form of it.
set -euo pipefail
# shellcheck source=tools/stage-lib.sh
. "$(dirname "$0")/stage-lib.sh"
sample_1=lobby-1080p-h264.ps
sample_2=yard-720p-h265.ps
# Long enough that a 5 s run sees no rest between passes.
sample_seconds=8

fail() { echo "package: $*" >&2; exit 1; }

quietly() { # log command...: the command's output only if it fails
  local log=$1; shift
  if ! "$@" >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    fail "failed: $* (log: $log)"
  fi
}

# ---- make ------------------------------------------------------------------

make_samples() { # rec work
  local rec=$1 work=$2
  # 1080p H.264 and AAC with motion from 2 s to 5 s.
  quietly "$work/sample-1.log" ffmpeg -hide_banner -nostdin -y \
    -f lavfi -i "testsrc2=size=1920x1080:rate=25" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000" \
    -t "$sample_seconds" -c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p \
    -c:a aac -b:a 64k "$work/sample-1.mp4"
  quietly "$work/sample-1.log" "$rec" import "$work/sample-1.mp4" \
    "$work/samples/$sample_1" --motion 2-5 --video-name lobby \
    --audio-name lobby-mic --quiet
  # 720p H.265 with two video streams.
  quietly "$work/sample-2.log" ffmpeg -hide_banner -nostdin -y \
    -f lavfi -i "testsrc2=size=1280x720:rate=25" \
    -f lavfi -i "testsrc=size=1280x720:rate=25" \
    -map 0:v -map 1:v -t "$sample_seconds" -c:v libx265 -preset ultrafast \
    -x265-params log-level=error -g 25 -pix_fmt yuv420p "$work/sample-2.mkv"
  quietly "$work/sample-2.log" "$rec" import "$work/sample-2.mkv" \
    "$work/samples/$sample_2" --video-name yard --quiet
  # The yard camera misbehaves on a schedule, from 20 s on (the 5 s runs of
  # the tests see none of it).
  printf '%s\r\n' \
    "# what the yard camera does; the plug-in reads this file beside the" \
    "# recording, and again at a pass when it has changed" \
    "at 20s offline 5s            # disconnected, no frames, then back" \
    "every 1m freeze 3s           # no frames, still connected" \
    "every 45s drop 30% for 10s   # frames lost up to the next key frame" \
    >"$work/samples/$sample_2.conditions"
}

cmd_make() {
  local linux=$1 windows=$2 dist=$3
  mkdir -p "$dist"
  dist=$(cd "$dist" && pwd -P)
  local version
  version=$(head -n 1 "$linux/version.txt")
  [ "$(head -n 1 "$windows/version.txt")" = "$version" ] ||
    fail "$linux and $windows were built from different versions; build both again"
  local name="quorvane-$version-windows-x64"
  local work="$dist/.work"
  # dist/ holds the packages of one version.
  rm -rf "$work" "$dist"/quorvane-*-windows-x64.zip "$dist"/quorvane_*_amd64.deb
  mkdir -p "$work/samples" "$work/$name/samples"

  echo "package: sample recordings"
  make_samples "$linux/bin/quorvane-rec" "$work"

  echo "package: $name.zip"
  local stage="$work/$name"
  x86_64-w64-mingw32-strip -o "$stage/quorvane.dll" "$windows/bin/quorvane.dll"
  x86_64-w64-mingw32-strip -o "$stage/quorvane-host.exe" \
    "$windows/bin/quorvane-host.exe"
  cp "$work/samples/$sample_1" "$work/samples/${sample_1}i" \
     "$work/samples/$sample_2" "$work/samples/${sample_2}i" \
     "$work/samples/$sample_2.conditions" "$stage/samples/"
  sed -e "s/@VERSION@/$version/g" -e "s/@SAMPLE_1@/$sample_1/g" \
      -e "s/@SAMPLE_2@/$sample_2/g" -e 's/$/\r/' \
      "$root/tools/windows/README-windows.txt" >"$stage/README-windows.txt"
  (cd "$work" && cmake -E tar cf "$dist/$name.zip" --format=zip "$name")

  echo "package: quorvane_${version}_amd64.deb"
  rm -rf "$linux/package"
  quietly "$work/cpack.log" cpack -G DEB --config "$linux/CPackConfig.cmake" \
    -B "$linux/package"
  cp "$linux/package/quorvane_${version}_amd64.deb" "$dist/"
  ls -l "$dist/$name.zip" "$dist/quorvane_${version}_amd64.deb" |
    awk '{ n = split($NF, p, "/"); printf "package: dist: %s, %d KB\n", p[n], $5 / 1024 }'
}

# ---- test ------------------------------------------------------------------

checks=0
check() { # what command...: runs the command, counts it, fails the stage
  local what=$1; shift
  if ! "$@"; then fail "test failed: $what"; fi
  checks=$((checks + 1))
}

has_line() { # file text: the file holds a line starting with text
  grep -q "^$2" "$1" || { echo "package: no '$2' in $1:" >&2; cat "$1" >&2; return 1; }
}

cmd_test() {
  local linux=$1 dist=$2
  dist=$(cd "$dist" && pwd -P)
  local version module_version
  version=$(sed -n 1p "$linux/version.txt")
  module_version=$(sed -n 2p "$linux/version.txt")
  local zip="$dist/quorvane-$version-windows-x64.zip"
  local deb="$dist/quorvane_${version}_amd64.deb"
  [ -f "$zip" ] && [ -f "$deb" ] ||
    fail "no packages of $version in $dist; run ./quorvane package"
  local out="$dist/.test"
  rm -rf "$out"
  mkdir -p "$out/zip" "$out/deb"

  # The zip, unpacked into an empty folder, plays its samples under Wine.
  (cd "$out/zip" && cmake -E tar xf "$zip")
  local folder="$out/zip/quorvane-$version-windows-x64"
  for f in quorvane.dll quorvane-host.exe README-windows.txt \
           "samples/$sample_1" "samples/${sample_1}i" \
           "samples/$sample_2" "samples/${sample_2}i" \
           "samples/$sample_2.conditions"; do
    check "the zip holds $f" test -s "$folder/$f"
  done
  check "README-windows.txt names the version" \
    grep -q "quorvane $version for 64-bit Windows" "$folder/README-windows.txt"
  local wine="$root/tools/windows/wine-run"
  (cd "$folder" && "$wine" quorvane-host.exe --version) >"$out/zip-version.txt" 2>&1 || true
  check "quorvane-host.exe --version" \
    has_line "$out/zip-version.txt" "quorvane-host $version"
  local status=0
  (cd "$folder" && "$wine" quorvane-host.exe --table off --seconds 5 \
     --expect-fps 25 --device "1=samples\\$sample_1#1.1.1" \
     --device "2=samples\\$sample_2#1.2.0") >"$out/zip-run.txt" 2>&1 || status=$?
  check "the zip's samples play at 25 frames/s under Wine (status $status, $out/zip-run.txt)" \
    test "$status" -eq 0
  check "the zip's plug-in registers version $module_version" \
    has_line "$out/zip-run.txt" "module: quorvane $module_version id"
  echo "package: $(basename "$zip"): unpacked, its samples played 5 s under Wine"

  # The Debian package, unpacked, runs from its own tree.
  dpkg-deb -x "$deb" "$out/deb"
  check "the package's dependencies are listed" \
    sh -c "dpkg-deb -f '$deb' Depends | grep -q libavformat"
  local usr="$out/deb/usr"
  for program in quorvane-host quorvane-rec; do
    "$usr/bin/$program" --version >"$out/$program-version.txt" 2>&1 || true
    check "$program --version" has_line "$out/$program-version.txt" "$program $version"
    check "$program --help" sh -c "'$usr/bin/$program' --help >/dev/null"
    check "the package holds the man page of $program" \
      sh -c "gzip -dc '$usr/share/man/man1/$program.1.gz' | grep -q '^\.TH'"
  done
  "$usr/bin/quorvane-rec" info "$folder/samples/$sample_2" >"$out/deb-info.txt" 2>&1 || true
  check "quorvane-rec info reads a sample" \
    grep -q "standard 5 (H.265)" "$out/deb-info.txt"
  status=0
  (cd "$out/deb" && "$usr/bin/quorvane-host" --table off --seconds 3 \
     --expect-fps 25 --device "1=$folder/samples/$sample_1#1.1.1") \
    >"$out/deb-run.txt" 2>&1 || status=$?
  check "the package's host plays a sample with its own plug-in (status $status, $out/deb-run.txt)" \
    test "$status" -eq 0
  check "the package's plug-in registers version $module_version" \
    has_line "$out/deb-run.txt" "module: quorvane $module_version id"
  check "the package's host loaded the package's plug-in" \
    grep -q "^loaded: $usr/lib/quorvane/libquorvane.so" "$out/deb-run.txt"
  echo "package: $(basename "$deb"): unpacked, its programs ran from there"
  echo "package: $checks checks passed"
  rm -rf "$out"
}

# ---- stage -----------------------------------------------------------------

cmd_stage() {
  local mode=${1:-} win=build-windows
  cd "$root"
  "$root/tools/setup.sh" windows package
  mkdir -p dist
  local log="$root/dist/build.log"
  echo "package: building what ships (log: dist/build.log)"
  if ! { configure build-package -DCMAKE_BUILD_TYPE=Release \
           -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON &&
         cmake --build build-package -j "$jobs" \
           --target quorvane quorvane-host quorvane-rec quorvane-manpages &&
         "$root/tools/windows/stage.sh" build "$win" quorvane quorvane-host; } \
       >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    fail "the build failed (whole log: dist/build.log)"
  fi
  cmd_make "$root/build-package" "$root/$win" "$root/dist"
  [ "$mode" = test ] || return 0
  "$root/tools/windows/stage.sh" wine \
    "$root/tools/package.sh" test "$root/build-package" "$root/dist"
}

case "${1:-}" in
  stage) shift; cmd_stage "$@" ;;
  make) shift; cmd_make "$@" ;;
  test) shift; cmd_test "$@" ;;
  *) echo "usage: tools/package.sh stage [test]" \
          "| make LINUX_BUILD WINDOWS_BUILD DIST | test LINUX_BUILD DIST" >&2
     exit 2 ;;
esac
