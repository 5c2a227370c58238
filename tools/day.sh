#!/usr/bin/env bash
# Long and acceptance runs of a coded fleet through the test host, audited
# against the plug-in's record of what each camera sent.  Not part of
# ./quorvane test.
#
#   tools/day.sh BUILD_DIR [--hours H] [--speed X] [--cameras N]
#       (./quorvane day) a day in compressed time: N coded cameras (default
#       8) whose conditions take them offline (2 minutes, on a 60 s
#       recording), freeze them, drop frames and delay them, played for H
#       hours (default 24) of fake time at X times speed (default 200)
#       under libfaketime, which speeds up the clocks and the sleeps of the
#       host and the plug-in; the fake start is chosen so that the
#       plug-in's 32-bit millisecond timer wraps halfway through the run.
#   tools/day.sh BUILD_DIR --acceptance [--minutes M] [--cameras N]
#       (./quorvane day --acceptance) N coded cameras (default 16) with the
#       same conditions played for M real minutes (default 10), then three
#       edited copies of camera 1's export (two frames removed, one
#       doubled, two swapped), each audited.
#
# Every dump is audited with quorvane-rec audit --sent quorvane-sent, which
# should say "lost by the server: 0" for every camera, and each edit should
# show exactly what was done to it.  A quorvane-rec whose audit cannot read
# the record yet is run without it (its report then counts the frames the
# conditions withheld as missing) and the run is not judged on it.
#
# Everything lands in day-out/ (day-out/day or day-out/acceptance: the
# fleet, the host's working folder run/ with quorvane.xml and
# quorvane-sent/, the dumps, the audits).  Exit status: 0 when every check
# held, 1 when a step failed, 2 on wrong usage, 3 when a camera or an edit
# was not accounted as it should be.
set -euo pipefail
build=$(cd "${1:?usage: day.sh BUILD_DIR [options]}" && pwd)
shift
# shellcheck source=tools/stage-lib.sh
. "$(dirname "$0")/stage-lib.sh"
bin="$build/bin"
rec="$bin/quorvane-rec"
host="$bin/quorvane-host"

usage() {
  cat <<'USAGE'
usage: ./quorvane day [--hours H] [--speed X] [--cameras N] [--bitrate RATE]
       ./quorvane day --acceptance [--minutes M] [--cameras N] [--bitrate RATE]
USAGE
}

mode=day hours=24 speed=200 minutes=10 cameras="" bitrate=""
number() { # name value: a positive number (decimals allowed)
  case $2 in
    ''|*[!0-9.]*|*.*.*|.) echo "day: $1 wants a positive number, not '$2'" >&2; exit 2 ;;
  esac
  if ! awk -v v="$2" 'BEGIN { exit !(v > 0) }'; then
    echo "day: $1 wants a positive number, not '$2'" >&2; exit 2
  fi
}
while [ $# -gt 0 ]; do
  case $1 in
    --acceptance) mode=acceptance; shift ;;
    --hours) number "$1" "${2:-}"; hours=$2; shift 2 ;;
    --speed) number "$1" "${2:-}"; speed=$2; shift 2 ;;
    --minutes) number "$1" "${2:-}"; minutes=$2; shift 2 ;;
    --cameras)
      case ${2:-} in ''|*[!0-9]*) usage >&2; exit 2 ;; esac
      if [ "$2" -lt 1 ] || [ "$2" -gt 255 ]; then echo "day: --cameras is 1 to 255" >&2; exit 2; fi
      cameras=$2; shift 2 ;;
    --bitrate) [ -n "${2:-}" ] || { usage >&2; exit 2; }; bitrate=$2; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
if [ "$mode" = day ]; then
  cameras=${cameras:-8}
  # A day of dumps at the default quality would take about 3 GB a camera.
  bitrate=${bitrate:-100k}
  seconds=$(awk -v h="$hours" 'BEGIN { printf "%d", h * 3600 + 0.5 }')
else
  cameras=${cameras:-16}
  speed=1
  seconds=$(awk -v m="$minutes" 'BEGIN { printf "%d", m * 60 + 0.5 }')
fi
[ "$seconds" -ge 10 ] || { echo "day: the run must last at least 10 s" >&2; exit 2; }

for program in ffmpeg jq; do
  command -v "$program" >/dev/null || { echo "day: $program is missing (./quorvane setup)" >&2; exit 1; }
done
if [ "$mode" = day ] && ! command -v faketime >/dev/null; then
  echo "day: faketime is missing (tools/setup.sh day installs it)" >&2
  exit 1
fi

out="$root/day-out/$mode"
rm -rf "$out"
mkdir -p "$out"
fail=0

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }
quietly() { quietly_logged "$out/step.log" day "$@"; }

# ---- the fleet ---------------------------------------------------------
# A 60 s clip with a key frame a second.  The conditions are the same for
# every camera, each camera's 7 s later than the one before: a 2-minute
# outage (longer than the recording, so whole passes go unsent), a freeze
# and a loss that end between key frames, and a spell of lateness.
echo "== a fleet of $cameras coded cameras (day-out/$mode/fleet)"
quietly ffmpeg -hide_banner -loglevel error -nostdin -y \
  -f lavfi -i "testsrc2=size=320x180:rate=25" -t 60 \
  -c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p "$out/clip.mp4"
cat >"$out/conditions" <<'CONDITIONS'
every 10m from 2m offline 2m
every 3m from 20s freeze 1500ms
every 4m from 50s drop 30% for 20s
every 2m from 10s jitter 80ms for 30s
CONDITIONS
fleet_options=(--count "$cameras" --code --quiet
               --conditions "$out/conditions" --conditions-step 7s)
[ -z "$bitrate" ] || fleet_options+=(--bitrate "$bitrate")
quietly "$rec" fleet "$out/clip.mp4" "$out/fleet" "${fleet_options[@]}"
sed 's/^/   /' "$out/conditions"

# The dumps are about as large as the recordings' bit rate says.
recording_bytes=$(cat "$out"/fleet/cam*.ps | wc -c)
need=$(awk -v b="$recording_bytes" -v s="$seconds" 'BEGIN { printf "%d", b / 60 * s * 1.2 / 1048576 }')
free=$(df -Pm "$out" | awk 'NR == 2 { print $4 }')
echo "   the dumps will take about $need MiB ($free MiB free)"
if [ "$need" -gt "$free" ]; then
  echo "day: not enough disk space for the dumps; try fewer --hours or --cameras, or a lower --bitrate" >&2
  exit 1
fi

# ---- the run -------------------------------------------------------------
run="$out/run"
mkdir -p "$run"
host_command=("$host" --config "$out/fleet/fleet.xml" --seconds "$seconds"
              --dump "$out/dump" --quiet --table off --stats "$out/stats.json")
if [ "$mode" = day ]; then
  # Under libfaketime the monotonic clock follows the fake calendar, so the
  # millisecond timer (the monotonic clock's milliseconds, modulo 2^32)
  # wraps whenever the fake time in milliseconds passes a multiple of 2^32.
  # The run starts half its length before the first such moment after now.
  wrap_ms=$(awk -v n="$(date +%s)" 'BEGIN { w = 4294967296; printf "%.0f", (int(n * 1000 / w) + 1) * w }')
  start=$(( wrap_ms / 1000 - seconds / 2 ))
  fake_start=$(date -d "@$start" '+%Y-%m-%d %H:%M:%S')
  timer=$(faketime -f "@$fake_start" perl -MTime::HiRes=clock_gettime,CLOCK_MONOTONIC \
            -e 'printf "%.0f", clock_gettime(CLOCK_MONOTONIC) * 1000 % 4294967296' 2>/dev/null || echo "")
  echo
  echo "== playing $hours fake hours at ${speed}x from $fake_start (fake, $(date '+%Z'))"
  if [ -n "$timer" ] && [ "$(( 4294967296 - timer ))" -gt 0 ] &&
     [ "$(( 4294967296 - timer ))" -lt "$(( seconds * 1000 ))" ]; then
    echo "   the plug-in's millisecond timer reads $timer there and wraps" \
         "$(( (4294967296 - timer) / 1000 )) s into the run"
  else
    echo "   the monotonic clock does not follow the fake start here, so this run" \
         "may not cross a wrap of the millisecond timer"
  fi
  host_command=(faketime -f "@$fake_start x$speed" "${host_command[@]}")
else
  echo
  echo "== playing $minutes minutes"
fi
began=$(now)
status=0
(cd "$run" && "${host_command[@]}") >"$out/host.log" 2>&1 || status=$?
wall=$(since "$began")
sed -n '/^summary:/,$p' "$out/host.log"
if [ "$status" != 0 ]; then
  echo "day: the test host ended with status $status (see day-out/$mode/host.log)" >&2
  fail=1
fi
reached=$(awk -v s="$seconds" -v w="$wall" 'BEGIN { printf "%.0f", s / w }')
echo "   wall time $wall s for $seconds s of play: ${reached}x"
if [ -d "$run/quorvane-sent" ]; then
  record_bytes=$(cat "$run"/quorvane-sent/* 2>/dev/null | wc -c)
  echo "   record of what was sent: $record_bytes bytes" \
       "($(awk -v b="$record_bytes" -v c="$cameras" -v s="$seconds" \
             'BEGIN { printf "%.0f", b / c / (s / 3600) }') bytes a camera-hour)"
else
  echo "   record of what was sent: none (this plug-in writes no quorvane-sent folder)"
fi

# ---- the audits ------------------------------------------------------------
joined=0
if "$rec" audit --help 2>&1 | grep -q -- '--sent'; then
  joined=1
else
  echo
  echo "this build of quorvane-rec cannot join the record; skipping the join"
fi

# audit NAME FILE: audits FILE (joined when it can) into NAME.json and
# NAME.txt; returns the audit's status.
audit() {
  local options=(--quiet --json "$out/audit/$1.json")
  [ "$joined" = 0 ] || options+=(--sent "$run/quorvane-sent")
  local status=0
  "$rec" audit "$2" "${options[@]}" >"$out/audit/$1.txt" 2>&1 || status=$?
  return $status
}
# lost FILE CAMERA: the "lost by the server" count of CAMERA in an audit's
# lines.
lost() {
  sed -n "s/^camera $2: .*lost by the server: \([0-9,]*\).*/\1/p" "$1" | tr -d , | head -n 1
}

echo
echo "== auditing each camera's dump"
mkdir -p "$out/audit"
for ((k = 1; k <= cameras; k++)); do
  name=$(printf 'dev%03d-video0' "$k")
  dump="$out/dump/$name.h264"
  frames=$(jq -r --argjson d "$k" \
    '[.channels[] | select(.device == $d and .kind == "video") | .frames] | add // 0' \
    "$out/stats.json" 2>/dev/null || echo "?")
  if [ ! -s "$dump" ]; then
    echo "   camera $k: no dump"
    fail=1
    continue
  fi
  began=$(now)
  status=0
  audit "$name" "$dump" || status=$?
  seconds_taken=$(since "$began")
  if [ "$joined" = 1 ]; then
    n=$(lost "$out/audit/$name.txt" "$k")
    echo "   camera $k: $frames frames received, lost by the server: ${n:-?}" \
         "(audit status $status, $seconds_taken s)"
    if [ "$status" != 0 ] || [ "${n:-x}" != 0 ]; then
      # The first lines; the whole report is in the audit folder.
      head -n 12 "$out/audit/$name.txt" | sed 's/^/      /'
      [ "$status" = 1 ] && fail=1
      [ "$fail" = 1 ] || fail=3
    fi
  else
    echo "   camera $k: $frames frames received (audit status $status, $seconds_taken s):"
    sed 's/^/      /' "$out/audit/$name.txt"
    [ "$status" != 1 ] || fail=1
  fi
  if [ "$k" = 1 ]; then
    began=$(now)
    ffmpeg -hide_banner -loglevel error -nostdin -i "$dump" -f null - >/dev/null 2>&1 || true
    echo "      (ffmpeg -i $name.h264 -f null - decodes it in $(since "$began") s;" \
         "the dump is $(( $(wc -c <"$dump") / 1048576 )) MiB)"
  fi
done

# ---- the edits ------------------------------------------------------------
# An edited copy of camera 1's export is decoded and encoded anew with every
# picture a key frame (x264 with -g 1, no B-frames, CRF 12): removing,
# doubling or swapping frames of the stream as it was would leave the
# pictures after the edit pointing at references that are gone or out of
# place, and those would decode broken; with all-intra pictures every edit
# touches the pictures it names and nothing else.  A copy without edits,
# made the same way, is the one the edits are measured against.
#
# edit OUT SEGMENT...: OUT made of the export's frames [A, B) for each
# SEGMENT A-B (B empty: to the end), in the order given.
edit() {
  local output=$1; shift
  local n=$# i=0 graph segment
  graph="[0:v]setpts=N/(25*TB),split=$n"
  for segment in "$@"; do graph+="[s$i]"; i=$((i + 1)); done
  i=0
  for segment in "$@"; do
    graph+=";[s$i]trim=start_frame=${segment%-*}"
    [ -z "${segment#*-}" ] || graph+=":end_frame=${segment#*-}"
    graph+=",setpts=PTS-STARTPTS[t$i]"
    i=$((i + 1))
  done
  graph+=";"
  for ((i = 0; i < n; i++)); do graph+="[t$i]"; done
  graph+="concat=n=$n:v=1:a=0,setpts=N/(25*TB)[v]"
  quietly ffmpeg -hide_banner -loglevel error -nostdin -y -i "$source_export" \
    -filter_complex "$graph" -map '[v]' -fps_mode passthrough \
    -c:v libx264 -preset veryfast -crf 12 -g 1 -bf 0 "$out/edits/$output"
}
# counts FILE: an audit's figures as one JSON object, those it has.
counts() {
  jq -c '.cameras[0] as $c | {frames: $c.frames, unreadable: .unreadable}
    + (if $c.missing then {missing: ([$c.missing[] | .[1] - .[0] + 1] | add // 0)} else {} end)
    + (if $c.lostByServer then {lostByServer: ([$c.lostByServer[] | .[1] - .[0] + 1] | add // 0)} else {} end)
    + (if $c.doubled then {doubled: ($c.doubled | length)} else {} end)
    + (if $c.outOfOrder then {outOfOrder: ($c.outOfOrder | length)} else {} end)
    + (if $c.broken then {broken: ($c.broken | length)} else {} end)' "$1"
}
# changes EDITED CONTROL: each list of EDITED's camera with the entries
# CONTROL's lacks.
changes() {
  jq -c --slurpfile c "$2" '.cameras[0] as $e | $c[0].cameras[0] as $o
    | [("missing", "lostByServer", "doubled", "outOfOrder") as $k
       | select($e[$k] != null) | {($k): ($e[$k] - ($o[$k] // []))}
       | select(.[] | length > 0)] | add // {}' "$1"
}
# expected KIND: the figures an edit of that kind should change, and by how
# much (those of the control that the audit does not give are left out).
expected() {
  local control=$1 kind=$2
  case $kind in
    removed) jq -c '.frames -= 2 | if .missing then .missing += 2 else . end
                    | if .lostByServer then .lostByServer += 2 else . end' <<<"$control" ;;
    doubled) jq -c '.frames += 1 | .doubled += 1' <<<"$control" ;;
    swapped) jq -c '.outOfOrder += 1' <<<"$control" ;;
  esac
}

if [ "$mode" = acceptance ]; then
  echo
  echo "== three edited copies of camera 1's export, each audited"
  source_export="$out/dump/dev001-video0.h264"
  mkdir -p "$out/edits"
  edit control.mkv 0-
  status=0
  audit control "$out/edits/control.mkv" || status=$?
  control=$(counts "$out/audit/control.json")
  echo "   the copy without edits: status $status, $control"
  if [ "$joined" = 1 ] && [ "$status" != 0 ]; then
    echo "   it is not clean (status $status): the edits cannot be told apart" >&2
    [ "$fail" = 1 ] || fail=3
  fi
  original=$(counts "$out/audit/dev001-video0.json")
  if [ "$control" != "$original" ]; then
    echo "   it differs from the export's own audit ($original): the copies are not clean" >&2
    fail=1
  fi
  # The edits go where three frames in a row are readable pictures of one
  # pass, with consecutive numbers.
  frames=$(jq '.cameras[0].frames' "$out/audit/control.json")
  at=$(( frames / 2 ))
  for ((try = 0; try < 20; try++)); do
    quietly ffmpeg -hide_banner -loglevel error -nostdin -y -i "$out/edits/control.mkv" \
      -vf "select='between(n,$at,$((at + 2)))'" -fps_mode passthrough \
      -c:v libx264 -preset veryfast -crf 12 -g 1 -bf 0 "$out/edits/probe.mkv"
    status=0
    "$rec" audit "$out/edits/probe.mkv" --quiet --json "$out/audit/probe.json" >/dev/null 2>&1 || status=$?
    if [ "$status" = 0 ] &&
       [ "$(jq -c '[.cameras[0].frames, .cameras[0].passes, .unreadable]' "$out/audit/probe.json")" = "[3,1,0]" ]; then
      break
    fi
    at=$(( at + 37 ))
  done
  echo "   the edits are made at frame $at of the export"
  for kind in removed doubled swapped; do
    case $kind in
      removed) edit removed.mkv "0-$at" "$((at + 2))-"
               what="frames $at and $((at + 1)) removed" ;;
      doubled) edit doubled.mkv "0-$((at + 1))" "$at-"
               what="frame $at doubled" ;;
      swapped) edit swapped.mkv "0-$at" "$((at + 1))-$((at + 2))" "$at-$((at + 1))" "$((at + 2))-"
               what="frames $at and $((at + 1)) swapped" ;;
    esac
    status=0
    audit "$kind" "$out/edits/$kind.mkv" || status=$?
    got=$(counts "$out/audit/$kind.json")
    want=$(expected "$control" "$kind")
    verdict="as expected"
    if [ "$got" != "$want" ] || [ "$status" != 3 ]; then
      verdict="NOT as expected: wanted $want and status 3"
      [ "$fail" = 1 ] || fail=3
    fi
    echo "   $what: status $status, $got; new: $(changes "$out/audit/$kind.json" "$out/audit/control.json"); $verdict"
    if [ "$joined" = 1 ]; then
      { grep '^camera 1:' "$out/audit/$kind.txt" || true; } | sed 's/^/      /'
    fi
  done
fi

echo
if [ "$joined" = 0 ]; then
  echo "The cameras' losses were not told from the conditions' (no join); the run is"
  echo "judged only on its steps and, for the edits, on what they changed."
fi
case $fail in
  0) echo "day: every check held" ;;
  3) echo "day: a camera or an edit was not accounted as it should be" >&2 ;;
  *) echo "day: a step failed" >&2 ;;
esac
exit "$fail"
