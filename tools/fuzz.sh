#!/usr/bin/env bash
# The fuzz stage: builds the libFuzzer targets of tests/fuzz with clang into
# build-fuzz/ (the output in build-fuzz/build.log) and runs each of them.
#
#   tools/fuzz.sh SECONDS keep|fresh
#       runs every target for SECONDS on its seeds, the inputs of its
#       earlier findings (tests/fuzz/regressions/TARGET) and a corpus that
#       it grows: fuzz-out/TARGET/corpus (keep, as ./quorvane fuzz runs
#       it), or one that starts empty each time (fresh, as ./quorvane test
#       does).  A crash, leak, timeout or running out of memory is kept as
#       fuzz-out/TARGET/crashes/KIND-HASH, the run's log as
#       fuzz-out/TARGET/last-run.log.  Fails when any target did.
set -euo pipefail
# shellcheck source=tools/stage-lib.sh
. "$(dirname "$0")/stage-lib.sh"
cd "$root"

fuzz_targets=(fuzz_config_message fuzz_config_file fuzz_config_restart
              fuzz_depth_scan fuzz_recording fuzz_rec_tool fuzz_conditions)

# libFuzzer options per target: input sizes that cover every structure
# (a recording needs 3 KB before its first record), the dictionaries, and
# quiet standard streams for the recording tool.
fuzz_options() {
  case $1 in
    fuzz_config_message|fuzz_config_file|fuzz_config_restart)
      echo "-max_len=4096 -dict=$root/tests/fuzz/config.dict" ;;
    fuzz_depth_scan) echo "-max_len=4096 -dict=$root/tests/fuzz/xml.dict" ;;
    fuzz_recording) echo "-max_len=16384" ;;
    fuzz_rec_tool) echo "-max_len=16384 -close_fd_mask=3" ;;
    fuzz_conditions) echo "-max_len=1024" ;;
  esac
}

build_fuzz() {
  CC=clang CXX=clang++ configure build-fuzz -DQUORVANE_FUZZ=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
  build_logged build-fuzz
}

# The targets write their scratch files to TMPDIR: a directory of its own
# for each run (a crashed target leaves its files behind), on a memory file
# system where there is one, to spare the disk the configuration's syncs.
fuzz_tmpdir() {
  local base="${TMPDIR:-/tmp}"
  if [ -d /dev/shm ] && [ -w /dev/shm ]; then base=/dev/shm; fi
  mktemp -d "$base/quorvane-fuzz.XXXXXX"
}

run_fuzz() { # seconds keep|fresh
  local seconds=$1 mode=$2 failed=() t
  for t in "${fuzz_targets[@]}"; do
    local out="$root/fuzz-out/$t" corpus="$root/fuzz-out/$t/corpus"
    if [ "$mode" = fresh ]; then
      corpus="$root/build-fuzz/fresh-corpus/$t"
      rm -rf "$corpus"
    fi
    mkdir -p "$out/crashes" "$corpus"
    local log="$out/last-run.log" inputs=("$corpus" "$root/build-fuzz/seeds/$t")
    [ -d "$root/tests/fuzz/regressions/$t" ] && inputs+=("$root/tests/fuzz/regressions/$t")
    local scratch status=0
    scratch=$(fuzz_tmpdir)
    # shellcheck disable=SC2046
    TMPDIR=$scratch "$root/build-fuzz/bin/$t" $(fuzz_options "$t") \
      -timeout=10 -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$out/crashes/" "${inputs[@]}" >"$log" 2>&1 || status=$?
    rm -rf "$scratch"
    if [ $status -eq 0 ]; then
      awk -v t="$t" '
        /stat::number_of_executed_units/ { runs = $2 }
        /stat::average_exec_per_sec/ { rate = $2 }
        /stat::peak_rss_mb/ { rss = $2 }
        END { printf "%-20s ok: %d runs, %d/s, peak RSS %d MB\n", t, runs, rate, rss }' "$log"
    else
      failed+=("$t")
      echo "$t FAILED; the end of $log:"
      tail -n 30 "$log" | grep -v '^INFO:' || true
    fi
  done
  if [ ${#failed[@]} -ne 0 ]; then
    echo "fuzz: findings in ${failed[*]} (inputs under fuzz-out/*/crashes/)"
    return 1
  fi
}

case "${2:-}" in
  keep|fresh) build_fuzz; run_fuzz "$1" "$2" ;;
  *) echo "usage: tools/fuzz.sh SECONDS keep|fresh" >&2; exit 2 ;;
esac
