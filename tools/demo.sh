#!/usr/bin/env bash
# The demo: makes two sample recordings once, plays them through the test
# host as three simulated cameras for about 20 seconds with the live table,
# checks their frame rate, writes the run's statistics, dumps the frames and
# checks with ffprobe that the dumped video decodes.  Tools it runs speak
# only when they fail, apart from the test host and the recording's info.
#
# usage: tools/demo.sh BUILD_DIR      (./quorvane demo runs it)
set -euo pipefail
build=$(cd "${1:?usage: demo.sh BUILD_DIR}" && pwd)
# shellcheck source=tools/stage-lib.sh
. "$(dirname "$0")/stage-lib.sh"
out="$root/demo-out"
bin="$build/bin"
seconds=${QUORVANE_DEMO_SECONDS:-20}
mkdir -p "$out"

rec_a="$out/lobby.ps"
rec_b="$out/gate.ps"

quietly() { quietly_logged "$out/step.log" demo "$@"; }

make_recording() { # name output size motion
  local clip="$out/$1.mp4"
  if [ ! -s "$2" ] || [ ! -s "$2i" ]; then
    echo "== making the sample recording $2"
    quietly ffmpeg -hide_banner -loglevel error -nostdin -y \
      -f lavfi -i "testsrc2=size=$3:rate=25" \
      -f lavfi -i "sine=frequency=440:sample_rate=16000" \
      -t 30 -c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p \
      -c:a aac -b:a 32k "$clip"
    quietly "$bin/quorvane-rec" import "$clip" "$2" --force --motion "$4" \
      --video-name "$1" --audio-name "$1-mic"
    rm -f "$clip"
  fi
}

make_recording lobby "$rec_a" 320x240 "5-12,20-25"
make_recording gate "$rec_b" 640x360 "10-18"
"$bin/quorvane-rec" info "$rec_a"

work="$out/run"
rm -rf "$work" "$out/dump"
mkdir -p "$work" "$out/dump"
echo
echo "== playing: devices 1-2 replay lobby with two video channels and one audio"
echo "   channel each (#2.2.1); device 10 replays gate (#1.1.1); ${seconds} s of"
echo "   playing, every video channel expected at 25 fps"
status=0
(cd "$work" && "$bin/quorvane-host" \
    --device "1=$rec_a#2.2.1" \
    --device "10=$rec_b#1.1.1" \
    --seconds "$seconds" --dump "$out/dump" \
    --expect-fps 25 --stats "$out/stats.json") || status=$?
if [ "$status" != 0 ]; then
  echo "demo: the test host ended with status $status (see its summary above)" >&2
  exit 1
fi
echo "== the run's statistics: $out/stats.json"

echo
echo "== checking the dumped video with ffprobe"
ok=0
for f in "$out"/dump/*video*.h264; do
  [ -e "$f" ] || continue
  frames=$(ffprobe -v error -select_streams v:0 -count_frames \
             -show_entries stream=nb_read_frames,width,height -of csv=p=0 "$f" || true)
  echo "   $(basename "$f"): width,height,frames = $frames"
  [ -n "$frames" ] && ok=1
done
if [ "$ok" != 1 ]; then
  echo "demo: no decodable video was dumped" >&2
  exit 1
fi

cat <<NEXT

Done.  What to try next:
  - play a dumped channel:        ffplay $out/dump/dev001-video0.h264
  - inspect a recording:          $bin/quorvane-rec info $rec_a --records | head
  - make a recording of your own: $bin/quorvane-rec import YOUR.mp4 my.ps --motion 10-20
  - replay it as 4 cameras:       $bin/quorvane-host --device 1=my.ps#4.1.1 --seconds 30
  - check it in a pipeline:       $bin/quorvane-host --device 1=my.ps --seconds 30 --quiet --expect-fps 25 --stats stats.json
  - the saved configuration:      $work/quorvane.xml
NEXT
