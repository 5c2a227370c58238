#!/usr/bin/env bash
# The Windows stage: MinGW-w64 cross-builds for 64-bit Windows, Wine runs
# what was built, in the prefix build-windows/wine.
#
#   tools/windows/stage.sh
#       (./quorvane windows) builds everything into build-windows/ and runs
#       the tests under Wine; the build's and the tests' output go to logs
#       there
#   tools/windows/stage.sh build DIR [TARGET...]
#       brings the dependencies, configures DIR and builds the TARGETs
#       (everything when none are named); the output on stdout
#   tools/windows/stage.sh wine COMMAND...
#       runs COMMAND with the prefix's wineserver running
#       (QUORVANE_WINEPREFIX names the prefix for tools/windows/wine-run)
#
# Whenever Wine was started, every process of the prefix is ended
# afterwards, by its id, however the script ends.
set -euo pipefail
# shellcheck source=tools/stage-lib.sh
. "$(dirname "$0")/../stage-lib.sh"
cd "$root"

dir="build-windows"
wine_bin=/usr/lib/wine

# windows_build DIR [TARGET...]: configures DIR for the cross-compiler and
# builds the TARGETs, or everything.
windows_build() {
  local build=$1; shift
  local targets=()
  [ $# -eq 0 ] || targets=(--target "$@")
  configure "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_WINDOWS_DEPS="$root/$build/deps" &&
    cmake --build "$build" -j "$jobs" "${targets[@]}"
}

# ---- The Wine prefix -----------------------------------------------------------

# start_wine: one wineserver for the prefix until the script ends, kept
# alive between the programs it runs (and through a build, however long it
# takes, since the build runs the test programs to list their tests: a
# server that ended on its own while idle would be started again by several
# programs at once, and one of them could fail to start); without it each
# program would wait for Wine's helper processes to let go of its output.
start_wine() {
  export QUORVANE_WINEPREFIX="$root/$dir/wine" WINEDEBUG=-all
  # The server needs the prefix's directory to exist; Wine fills an empty
  # one in.
  mkdir -p "$QUORVANE_WINEPREFIX"
  WINEPREFIX=$QUORVANE_WINEPREFIX "$wine_bin/wineserver" -f -p &
  # Afterwards every process of this prefix ends (the server, and the
  # services that Wine starts for a prefix, such as winedevice.exe).
  trap 'end_prefix_processes "$QUORVANE_WINEPREFIX" || exit 1' EXIT
  if [ ! -f "$QUORVANE_WINEPREFIX/system.reg" ]; then
    echo "windows: preparing the Wine prefix $dir/wine"
  fi
  WINEPREFIX=$QUORVANE_WINEPREFIX "$wine_bin/wine64" wineboot -i >/dev/null 2>&1 || true
}

# The processes whose environment sets WINEPREFIX to $1 (Wine's programs
# and services of that prefix, and the programs run in it), by id; never
# this script or a process it runs in (should WINEPREFIX be set for all of
# them).
prefix_processes() {
  local entry pid own=" " p=$BASHPID
  while [ -n "$p" ] && [ "$p" != 0 ]; do
    own+="$p "
    p=$(awk '{ print $4 }' "/proc/$p/stat" 2>/dev/null) || break
  done
  for entry in /proc/[0-9]*; do
    pid=${entry#/proc/}
    case $own in *" $pid "*) continue ;; esac
    if { tr '\0' '\n' <"$entry/environ"; } 2>/dev/null |
         grep -qxF "WINEPREFIX=$1"; then
      echo "$pid"
    fi
  done
}

# end_prefix_processes PREFIX: ends every process of the prefix, by id
# (asked first, then forced), and checks that none is left.  Other prefixes
# (other worktrees, a user's own Wine) are left alone.
end_prefix_processes() {
  local prefix=$1 pids tries
  pids=$(prefix_processes "$prefix")
  [ -n "$pids" ] || return 0
  # shellcheck disable=SC2086
  kill $pids 2>/dev/null || true
  for tries in 1 2 3 4 5 6 7 8 9 10; do
    pids=$(prefix_processes "$prefix")
    [ -n "$pids" ] || return 0
    sleep 0.3
  done
  # shellcheck disable=SC2086
  kill -KILL $pids 2>/dev/null || true
  sleep 0.5
  pids=$(prefix_processes "$prefix")
  if [ -n "$pids" ]; then
    echo "Wine processes of $prefix still running:" $pids >&2
    return 1
  fi
}

# ---- The stage -------------------------------------------------------------------

# run_tests: the tests of build-windows/ under Wine.  A test that fails is
# run once more on its own: now and then a program fails to start at all
# while many start at once (it ends in 0.01 s without a line of output).
# Every such second run is named, and a test that fails twice fails the
# stage.
run_tests() {
  if ! logged "$dir/test.log" ctest_in "$dir" -j "$jobs"; then
    local failed
    # The failed list of ctest's summary: "  186 - NAME (Failed)", or
    # another status such as (Timeout) or (Subprocess terminated).
    failed=$(sed -n '/^The following tests FAILED:/,$s/^[[:space:]]*[0-9]* - \(.*\) ([A-Za-z ]*)$/\1/p' \
      "$dir/test.log")
    if ! logged "$dir/test-again.log" ctest_in "$dir" --rerun-failed; then
      ctest_report "$dir/test.log" >&2
      echo "windows: run again on their own:" >&2
      ctest_report "$dir/test-again.log" >&2
      echo "windows: tests failed (whole logs: $dir/test.log, $dir/test-again.log)" >&2
      return 1
    fi
    echo "windows: failed once and passed when run again:" $failed
    grep -E 'tests passed' "$dir/test-again.log" | sed 's/^/windows: run again: /'
  fi
  grep -E 'tests passed|Skipped\)' "$dir/test.log" | sed 's/^/windows: /'
}

stage() {
  "$root/tools/setup.sh" windows
  "$root/tools/windows/prepare-deps.sh" "$dir/deps"
  echo "windows: cross-building into $dir/ (log: $dir/build.log)"
  mkdir -p "$dir"
  start_wine
  if ! logged "$dir/build.log" windows_build "$dir"; then
    tail -n 40 "$dir/build.log" >&2
    echo "windows: build failed (whole log: $dir/build.log)" >&2
    return 1
  fi
  echo "windows: $dir/bin/quorvane.dll built; running the tests under Wine"
  run_tests
}

case "${1:-}" in
  "") stage ;;
  build) shift; "$root/tools/windows/prepare-deps.sh" "${1:?DIR}/deps" &&
         windows_build "$@" ;;
  wine) shift; start_wine; "$@" ;;
  *) echo "usage: tools/windows/stage.sh [build DIR [TARGET...] | wine COMMAND...]" >&2
     exit 2 ;;
esac
