# shellcheck shell=bash
# What the stage scripts share, sourced by ./quorvane and the scripts of
# tools/: the repository's root, the number of build and test jobs
# (QUORVANE_JOBS, or one per processor), configuring a build folder, and
# quiet steps.
#
# A quiet step's whole output goes to a log in its build folder.  While it
# runs, a terminal shows one line of progress (the log's last line);
# afterwards only failures and the summary are printed.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${QUORVANE_JOBS:-$(nproc 2>/dev/null || echo 2)}

configure() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S "$root" -B "$dir" "$@" >/dev/null
}

# wait_showing_progress PID LOG: waits for PID, showing LOG's last line on
# a terminal; returns PID's status.
wait_showing_progress() {
  local pid=$1 log=$2 status=0
  if [ -t 1 ]; then
    local width last
    width=$(( $(tput cols 2>/dev/null || echo 80) - 3 ))
    while kill -0 "$pid" 2>/dev/null; do
      last=$(tail -n 1 "$log" 2>/dev/null | tr -d '\r') || true
      printf '\r\033[K  %s' "${last:0:$width}"
      sleep 0.5
    done
    printf '\r\033[K'
  fi
  wait "$pid" || status=$?
  return $status
}

# logged LOG COMMAND...: runs COMMAND with its output in LOG.
logged() {
  local log=$1; shift
  "$@" >"$log" 2>&1 &
  wait_showing_progress $! "$log"
}

# build_logged DIR [ARGS...]: builds DIR (output in DIR/build.log); when it
# fails, the end of the log.
build_logged() {
  local dir=$1; shift
  if ! logged "$dir/build.log" cmake --build "$dir" -j "$jobs" "$@"; then
    tail -n 40 "$dir/build.log" >&2
    echo "build of $dir/ failed (whole log: $dir/build.log)" >&2
    return 1
  fi
  echo "built $dir/ (log: $dir/build.log)"
}

# ctest_in DIR ARGS...: ctest in DIR.
ctest_in() {
  local dir=$1; shift
  (cd "$dir" && ctest --output-on-failure --timeout 600 "$@")
}

# ctest_report LOG: from a ctest log, every test that failed with its
# output, and ctest's summary from its "tests passed" line on (which also
# lists the tests that were skipped).
ctest_report() {
  awk '
    /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / {
      show = $0 !~ /  Passed  / && $0 !~ /\*\*\*Skipped /
    }
    /^ +Start +[0-9]+: / { next }
    /tests passed, [0-9]+ tests? failed out of/ { show = 1 }
    show { print }' "$1"
}

# ctest_logged DIR LOG ARGS...: runs the tests of DIR (output in LOG) and
# reports them; returns ctest's status.
ctest_logged() {
  local dir=$1 log=$2 status=0; shift 2
  logged "$log" ctest_in "$dir" -j "$jobs" "$@" || status=$?
  ctest_report "$log"
  [ $status -eq 0 ] || echo "tests failed (whole log: $log)" >&2
  return $status
}

# quietly_logged LOG WHO COMMAND...: runs COMMAND with its output in LOG,
# removed when it succeeds; when it fails, shows the output and ends the
# script ("WHO: failed: COMMAND").
quietly_logged() {
  local log=$1 who=$2; shift 2
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    echo "$who: failed: $*" >&2
    exit 1
  fi
  rm -f "$log"
}
