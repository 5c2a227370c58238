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
#       makes in DIST the Windows zip (the stripped DLL and programs, the
#       label font beside quorvane-rec.exe, licenses/ with the licences of
#       its media libraries and of the font, three sample recordings made
#       by LINUX_BUILD's quorvane-rec, and README-windows.txt) and the
#       Debian package (CPack in LINUX_BUILD)
#   tools/package.sh test LINUX_BUILD DIST
#       unpacks both into empty folders and runs every command their
#       READMEs print, as written: README-windows.txt's in the unpacked zip
#       under Wine (QUORVANE_WINEPREFIX, with its wineserver running), each
#       checked against what the text after it promises, the
#       package README's with the programs of a dpkg-deb -x tree; then
#       lintian, an install and removal in a private dpkg database, and
#       the man pages against the programs' --help
#
# Both build trees must carry the same version: their version.txt holds it.
set -euo pipefail
# shellcheck source=tools/stage-lib.sh
. "$(dirname "$0")/stage-lib.sh"
sample_1=lobby-1080p-h264.ps
sample_2=yard-720p-h265.ps
sample_3=gate-360p-h264.ps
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
  # 360p H.264, a camera of its own that misbehaves on a schedule.
  quietly "$work/sample-3.log" ffmpeg -hide_banner -nostdin -y \
    -f lavfi -i "testsrc2=size=640x360:rate=25" \
    -t "$sample_seconds" -c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p \
    "$work/sample-3.mp4"
  quietly "$work/sample-3.log" "$rec" import "$work/sample-3.mp4" \
    "$work/samples/$sample_3" --video-name gate --quiet
  printf '%s\r\n' \
    "# what the gate camera does; the plug-in reads this file beside the" \
    "# recording, and again at a pass when it has changed" \
    "at 4s offline 3s                 # disconnected, no frames, then back" \
    "every 20s from 9s freeze 2s      # no frames, still connected" \
    "every 30s drop 30% for 5s        # frames lost up to the next key frame" \
    >"$work/samples/$sample_3.conditions"
}

# The package CPack made (DEB) without the scripts it adds for any library
# under /usr/lib: they run ldconfig, which has nothing to do for a library
# in a private folder, and a package with a removal script stays listed
# (state rc) after dpkg -r.
drop_ldconfig_scripts() { # deb work
  local deb=$1 tree=$2/deb-tree
  rm -rf "$tree"
  dpkg-deb -R "$deb" "$tree"
  rm -f "$tree/DEBIAN/postinst" "$tree/DEBIAN/postrm"
  dpkg-deb --root-owner-group -Zxz -b "$tree" "$deb" >/dev/null
  rm -rf "$tree"
}

# The licences of what quorvane-rec.exe links in and of its label font,
# one folder each, and the Debian source packages the libraries were built
# from.
stage_licenses() { # media out
  local media=$1 out=$2
  mkdir -p "$out/dejavu"
  cp -R "$media/licenses/." "$out/"
  cp /usr/share/doc/fonts-dejavu-core/copyright "$out/dejavu/"
  { echo "quorvane-rec.exe's media libraries were built from these Debian"
    echo "source packages (name and version):"
    echo
    cat "$media/versions.txt"
  } | sed 's/$/\r/' >"$out/sources.txt"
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
  x86_64-w64-mingw32-strip -o "$stage/quorvane-rec.exe" \
    "$windows/bin/quorvane-rec.exe"
  cp "$windows/bin/DejaVuSansMono.ttf" "$stage/"
  stage_licenses "$windows/deps/media" "$stage/licenses"
  cp "$work/samples/$sample_1" "$work/samples/${sample_1}i" \
     "$work/samples/$sample_2" "$work/samples/${sample_2}i" \
     "$work/samples/$sample_3" "$work/samples/${sample_3}i" \
     "$work/samples/$sample_3.conditions" "$stage/samples/"
  sed -e "s/@VERSION@/$version/g" -e "s/@SAMPLE_1@/$sample_1/g" \
      -e "s/@SAMPLE_2@/$sample_2/g" -e "s/@SAMPLE_3@/$sample_3/g" \
      -e 's/$/\r/' \
      "$root/tools/windows/README-windows.txt" >"$stage/README-windows.txt"
  (cd "$work" && cmake -E tar cf "$dist/$name.zip" --format=zip "$name")

  echo "package: quorvane_${version}_amd64.deb"
  rm -rf "$linux/package"
  quietly "$work/cpack.log" cpack -G DEB --config "$linux/CPackConfig.cmake" \
    -B "$linux/package"
  cp "$linux/package/quorvane_${version}_amd64.deb" "$dist/"
  drop_ldconfig_scripts "$dist/quorvane_${version}_amd64.deb" "$work"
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

# foreign_imports FILE: the DLLs a Windows program or DLL imports that are
# not the system's own (so would have to ship beside it), one per line after
# a space; nothing when it needs only the system.
foreign_imports() {
  x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' |
    grep -viE '^(kernel32|msvcrt|winmm|shell32|bcrypt|psapi|advapi32|user32|ws2_32|ole32)\.dll$' |
    sed 's/^/ /' | tr -d '\n'
}

has_line() { # file text: the file holds a line starting with text
  grep -q "^$2" "$1" || { echo "package: no '$2' in $1:" >&2; cat "$1" >&2; return 1; }
}

# commands_of FILE PROGRAM...: the commands FILE prints, as written and in
# order: its lines set two spaces in that begin with one of the programs
# and one space (a list of files names them, then a column of text), each
# followed by a tab and the text after it up to the next command or heading
# (its notes, on one line).  A command set further in is one the reader
# runs on files only they have (a server's export): shown, not run.
commands_of() {
  local file=$1 names
  shift
  names=$(printf '%s|' "$@" | sed 's/\./[.]/g')
  tr -d '\r' <"$file" |
    awk -v run="^  (${names%|}) [^ ]" -v shown="^ +(${names%|}) " '
      function flush() {
        if (command != "") { gsub(/  +/, " ", notes); print command "\t" notes }
        command = ""; notes = ""
      }
      $0 ~ run { flush(); command = substr($0, 3); next }
      $0 ~ shown || /^[-=]+$/ { flush(); next }
      { notes = notes " " $0 }
      END { flush() }'
}

# A clip of the user's own, for commands that name one (clip.mp4).
make_own_clip() { # dir
  quietly "$1/clip.log" ffmpeg -hide_banner -nostdin -y \
    -f lavfi -i "testsrc2=size=640x360:rate=25" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000" \
    -t 8 -c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p \
    -c:a aac -b:a 64k "$1/clip.mp4"
  rm -f "$1/clip.log"
}

# What the notes of a command promise: the status it ends with ("ends with
# status N"; 0 when they name none), and the phrases in double quotes, one
# a line, which are what the command prints.
promised_status() { # notes
  local n
  n=$(sed -n 's/.*ends with status \([0-9][0-9]*\).*/\1/p' <<<"$1" | head -n 1)
  echo "${n:-0}"
}
promised_phrases() { # notes
  grep -oE '"[^"]+"' <<<"$1" | sed 's/^"//; s/"$//' || true
}

# A path of a command as written, relative to the folder it runs in.
unix_path() { printf '%s' "${1//\\//}"; }

# quorvane-rec.exe import IN OUT ...: the recording and its index exist.
check_import() { # folder command-words...
  local out
  out=$1/$(unix_path "$5")
  check "import made $5" test -s "$out"
  check "import made ${5}i" test -s "${out}i"
}

# quorvane-rec.exe fleet CLIP DIR --count N ...: DIR holds the N cameras
# (with their conditions when --conditions names a file) and fleet.xml,
# which plays them all.
check_fleet() { # folder command-words...
  local dir count=0 conditions="" i next k name f
  dir=$1/$(unix_path "$5")
  for ((i = 6; i <= $#; i++)); do
    next=$((i + 1))
    case ${!i} in
      --count) count=${!next} ;;
      --conditions) conditions=yes ;;
    esac
  done
  for ((k = 1; k <= count; k++)); do
    name=$(printf 'cam%03d.ps' "$k")
    for f in "$name" "${name}i" ${conditions:+"$name.conditions"}; do
      check "the fleet made $f" test -s "$dir/$f"
    done
  done
  check "the fleet made no more than $count cameras" \
    test ! -e "$dir/$(printf 'cam%03d.ps' $((count + 1)))"
  check "the fleet's fleet.xml plays its $count cameras" \
    test "$(grep -c '<Device ' "$dir/fleet.xml")" -eq "$count"
}

# Runs README-windows.txt's commands in the unpacked zip under Wine, each
# split into words as a Windows command prompt splits them (no quoting in
# the text), and checks that each does what its notes say: it ends with
# the status they promise, prints every phrase they quote, and the files
# an import or a fleet makes are there.
test_zip_commands() { # folder out
  local folder=$1 out=$2 wine="$root/tools/windows/wine-run" n=0 line notes
  local -a words
  local commands command phrase
  commands=$(commands_of "$folder/README-windows.txt" quorvane-host.exe quorvane-rec.exe)
  check "README-windows.txt prints commands" test -n "$commands"
  for command in import fleet info check audit; do
    check "README-windows.txt runs quorvane-rec.exe $command" \
      grep -q "^quorvane-rec.exe $command " <<<"$commands"
  done
  make_own_clip "$folder"
  while IFS=$'\t' read -r line notes; do
    n=$((n + 1))
    read -r -a words <<<"$line"
    local log="$out/zip-command-$n.txt" status=0 expected
    expected=$(promised_status "$notes")
    (cd "$folder" && timeout 300 "$wine" "${words[@]}") >"$log" 2>&1 </dev/null || status=$?
    check "README-windows.txt's command $n exits $expected under Wine (status $status, $log): $line" \
      test "$status" -eq "$expected"
    while IFS= read -r phrase; do
      [ -n "$phrase" ] || continue
      check "command $n prints \"$phrase\" ($log)" grep -qF -- "$phrase" "$log"
    done < <(promised_phrases "$notes")
    case $line in
      quorvane-host.exe*)
        check "command $n: the plug-in registers module version $module_version" \
          has_line "$log" "module: quorvane $module_version id" ;;
      "quorvane-rec.exe import "*) check_import "$folder" "${words[@]}" ;;
      "quorvane-rec.exe fleet "*) check_fleet "$folder" "${words[@]}" ;;
    esac
  done <<<"$commands"
  echo "package: README-windows.txt: its $n commands did what it says under Wine"
}

# Runs the package README's commands, as written, in an empty folder with
# the unpacked package's programs first on the PATH; each must exit 0 (the
# host's --expect-fps and the audit say so by their status).
test_deb_commands() { # usr out
  local usr=$1 out=$2 n=0 line commands work=$2/deb-work
  mkdir -p "$work"
  commands=$(commands_of "$usr/share/doc/quorvane/README" ffmpeg quorvane-host quorvane-rec)
  check "the package's README prints commands" test -n "$commands"
  while IFS=$'\t' read -r line _; do
    n=$((n + 1))
    local log="$out/deb-command-$n.txt" status=0
    (cd "$work" && PATH="$usr/bin:$PATH" timeout 300 bash -c "$line") \
      >"$log" 2>&1 </dev/null || status=$?
    check "the package README's command $n exits 0 (status $status, $log): $line" \
      test "$status" -eq 0
    case $line in
      quorvane-host*)
        check "command $n: the package's host loaded the package's plug-in" \
          grep -q "^loaded: $usr/lib/quorvane/libquorvane.so" "$log"
        check "command $n: the plug-in registers module version $module_version" \
          has_line "$log" "module: quorvane $module_version id" ;;
    esac
  done <<<"$commands"
  echo "package: the package's README: its $n commands did what it says"
}

# Every option of a program's --help (and of each command's) is in its man
# page.
test_man_page() { # usr program
  local usr=$1 program=$2 page text options command
  page=$(gzip -dc "$usr/share/man/man1/$program.1.gz")
  text=$("$usr/bin/$program" --help)
  for command in $(printf '%s\n' "$text" |
      awk '/^commands:$/ { on = 1; next } /^$/ { on = 0 } on && /^  [a-z]/ { print $1 }'); do
    text+=$'\n'$("$usr/bin/$program" "$command" --help)
  done
  options=$(printf '%s\n' "$text" | grep -oE '^  --[a-z0-9-]+' | sort -u)
  local option missing=""
  for option in $options; do
    grep -qF "\\fB$(printf '%s' "$option" | sed 's/-/\\-/g')" <<<"$page" || missing+=" $option"
  done
  check "the man page of $program names every option of its help:${missing:- }" test -z "$missing"
}

# The package installed into a private dpkg database and tree, and removed
# again: nothing of it is left, not even its name in state rc.
test_install_and_remove() { # deb out
  local deb=$1 admin=$2/dpkg-admin root=$2/dpkg-root log=$2/dpkg.txt
  mkdir -p "$admin/updates" "$admin/info" "$root"
  : >"$admin/status"
  check "the package installs (log: $log)" \
    private_dpkg "$admin" "$root" "$log" -i "$deb"
  check "the package is removed (log: $log)" \
    private_dpkg "$admin" "$root" "$log" -r quorvane
  local state
  state=$(dpkg-query --admindir="$admin" -W -f='${db:Status-Abbrev}' quorvane 2>/dev/null || true)
  check "dpkg -r leaves nothing of the package listed (state '$state')" test -z "$state"
  check "dpkg -r leaves no file of the package" \
    test -z "$(find "$root" -mindepth 1 -print -quit)"
  check "the package has no maintainer scripts" \
    sh -c "! dpkg-deb -I '$deb' | grep -qE ' (preinst|postinst|prerm|postrm) '"
}

# dpkg on a database and a tree of its own, with the dependencies taken as
# present (they are the machine's, not the private database's).
private_dpkg() { # admin root log dpkg-arguments...
  local admin=$1 root=$2 log=$3
  shift 3
  dpkg --admindir="$admin" --instdir="$root" --force-not-root --force-depends \
    --force-script-chrootless "$@" >>"$log" 2>&1
}

cmd_test() {
  local linux=$1 dist=$2
  dist=$(cd "$dist" && pwd -P)
  local version
  version=$(sed -n 1p "$linux/version.txt")
  # What every build's plug-in registers, whatever its version.
  local module_version=9.7.0.0
  local zip="$dist/quorvane-$version-windows-x64.zip"
  local deb="$dist/quorvane_${version}_amd64.deb"
  [ -f "$zip" ] && [ -f "$deb" ] ||
    fail "no packages of $version in $dist; run ./quorvane package"
  local out="$dist/.test"
  rm -rf "$out"
  mkdir -p "$out/zip" "$out/deb"

  # The zip, unpacked into an empty folder, does what its README says.
  (cd "$out/zip" && cmake -E tar xf "$zip")
  local folder="$out/zip/quorvane-$version-windows-x64"
  for f in quorvane.dll quorvane-host.exe quorvane-rec.exe DejaVuSansMono.ttf \
           README-windows.txt licenses/sources.txt licenses/dejavu/copyright \
           licenses/ffmpeg/copyright licenses/ffmpeg/COPYING.GPLv2 \
           licenses/ffmpeg/COPYING.LGPLv2.1 licenses/x264/copyright \
           licenses/x264/COPYING licenses/freetype/copyright \
           licenses/freetype/FTL.TXT \
           "samples/$sample_1" "samples/${sample_1}i" \
           "samples/$sample_2" "samples/${sample_2}i" \
           "samples/$sample_3" "samples/${sample_3}i" \
           "samples/$sample_3.conditions"; do
    check "the zip holds $f" test -s "$folder/$f"
  done
  check "README-windows.txt names the version" \
    grep -q "quorvane $version for 64-bit Windows" "$folder/README-windows.txt"
  local program
  for program in quorvane.dll quorvane-host.exe quorvane-rec.exe; do
    check "$program imports only Windows' own DLLs:$(foreign_imports "$folder/$program")" \
      test -z "$(foreign_imports "$folder/$program")"
  done
  local wine="$root/tools/windows/wine-run"
  (cd "$folder" && "$wine" quorvane-host.exe --version) >"$out/zip-version.txt" 2>&1 || true
  check "quorvane-host.exe --version" \
    has_line "$out/zip-version.txt" "quorvane-host $version"
  (cd "$folder" && "$wine" quorvane-rec.exe --version) >"$out/zip-rec-version.txt" 2>&1 || true
  check "quorvane-rec.exe --version" \
    has_line "$out/zip-rec-version.txt" "quorvane-rec $version"
  test_zip_commands "$folder" "$out"

  # The Debian package, unpacked, does what its README says; lintian finds
  # nothing to warn about; it installs and removes cleanly.
  dpkg-deb -x "$deb" "$out/deb"
  check "the package's dependencies are listed" \
    sh -c "dpkg-deb -f '$deb' Depends | grep -q libavformat"
  check "the package names a maintainer with an address" \
    sh -c "dpkg-deb -f '$deb' Maintainer | grep -qE '^[^<]+ <[^@ ]+@[^> ]+>$'"
  local usr="$out/deb/usr"
  for f in share/doc/quorvane/README share/doc/quorvane/copyright \
           share/doc/quorvane/changelog.Debian.gz \
           share/man/man5/quorvane-conditions.5.gz; do
    check "the package holds /usr/$f" test -s "$usr/$f"
  done
  for program in quorvane-host quorvane-rec; do
    "$usr/bin/$program" --version >"$out/$program-version.txt" 2>&1 || true
    check "$program --version" has_line "$out/$program-version.txt" "$program $version"
    test_man_page "$usr" "$program"
  done
  test_deb_commands "$usr" "$out"
  lintian --tag-display-limit 0 "$deb" >"$out/lintian.txt" 2>&1 || true
  check "lintian finds no error and no warning ($out/lintian.txt)" \
    sh -c "! grep -E '^(E|W): ' '$out/lintian.txt'"
  test_install_and_remove "$deb" "$out/dpkg"
  echo "package: $(basename "$deb"): its README's commands ran from the unpacked tree;" \
       "lintian clean; installed and removed"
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
         "$root/tools/windows/stage.sh" build "$win" quorvane quorvane-host \
           quorvane-rec; } \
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
