#!/usr/bin/env bash
# Builds quorvane-rec.exe's media libraries for 64-bit Windows from Debian's
# source packages: FreeType (for the label text), x264 and the parts of
# FFmpeg that the recording tool uses, all static.  The result is kept in
# the user's cache, outside any clone, in a folder named by the source
# packages' versions and a digest of this script, the compiler and the
# assembler, so that every clone and CI run on the machine shares one build
# and a change of any of them makes a new one:
#   ${XDG_CACHE_HOME:-~/.cache}/quorvane/windows-deps/KEY/
#     include/ lib/            headers and static libraries
#     link-libraries.txt       the -l flags that link them, in order
#     licenses/PACKAGE/        each package's copyright and licence files
#     versions.txt             the source packages built
# A build runs in a folder of its own beside the others and is renamed into
# place when complete, so an interrupted build leaves no half entry (its
# folder is removed by the next run).  LINK (argument) is made a symbolic
# link to the entry.  Jobs: QUORVANE_JOBS, else every core.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
# shellcheck source=tools/windows/debian-sources.sh
. "$here/debian-sources.sh"

link=${1:?usage: build-media.sh LINK}
jobs=${QUORVANE_JOBS:-$(nproc 2>/dev/null || echo 2)}
mingw=x86_64-w64-mingw32
cache=${XDG_CACHE_HOME:-$HOME/.cache}/quorvane/windows-deps
packages=(freetype x264 ffmpeg)

# What FFmpeg keeps: reading the containers and codecs that clips and
# servers' exports come in, the filters and encoders of conversion, and the
# label text (the buffer sources and sinks are always there).  Everything
# else is left out to keep the build short.
ffmpeg_components=(
  --enable-protocol=file
  --enable-demuxer=mov,matroska,avi,asf,flv,mpegts,mpegps,ogg,wav
  --enable-demuxer=h264,hevc,m4v,mpegvideo,mjpeg,aac,mp3,ac3,eac3
  --enable-decoder=h264,hevc,mpeg4,mpeg1video,mpeg2video,h263,mjpeg,vp8,vp9
  --enable-decoder=aac,aac_latm,mp1,mp2,mp3,ac3,eac3,opus,vorbis,flac
  --enable-decoder=pcm_s16le,pcm_s16be,pcm_s24le,pcm_f32le,pcm_mulaw,pcm_alaw
  --enable-parser=h264,hevc,mpeg4video,mpegvideo,h263,mjpeg,vp8,vp9
  --enable-parser=aac,aac_latm,mpegaudio,ac3,opus,vorbis,flac
  --enable-bsf=h264_mp4toannexb,hevc_mp4toannexb,dump_extradata
  --enable-encoder=libx264,aac,pcm_mulaw,pcm_alaw
  --enable-filter=fps,scale,format,transpose,hflip,vflip,drawtext
  --enable-filter=aresample,aformat,null,anull
)

log() { echo "windows: $*"; }

digest=$({ cat "$0"; "$mingw-gcc-posix" --version; nasm -v; } | sha256sum | cut -c1-12)
# A link to an entry of this same script, compiler and assembler is kept
# as it is, without asking the archive for newer source packages.
if [ -L "$link" ] && [ -f "$link/versions.txt" ]; then
  case $(readlink "$link") in
    *-"$digest") log "media libraries ready in $(readlink "$link")"; exit 0 ;;
  esac
fi

mkdir -p "$cache"
# Builds that were interrupted (their process is gone) leave folders behind.
for old in "$cache"/building.*; do
  [ -d "$old" ] || continue
  pid=$(cat "$old/pid" 2>/dev/null || echo 0)
  if [ "$pid" = 0 ] || ! kill -0 "$pid" 2>/dev/null; then rm -rf "$old"; fi
done

work=$(mktemp -d "$cache/building.XXXXXX")
echo $$ >"$work/pid"
trap 'rm -rf "$work"' EXIT
debian_sources_init "$work/apt"

versions=""
for p in "${packages[@]}"; do
  v=$(debian_source_version "$p")
  [ -n "$v" ] || { echo "windows: no source package $p in the archive" >&2; exit 1; }
  versions+="$p $v"$'\n'
done
key=$(printf '%s' "$versions" | awk '{ printf "%s%s-%s", sep, $1, $2; sep = "_" }' |
      tr -c 'A-Za-z0-9.+_-' '-')-$digest
entry=$cache/$key
if [ -f "$entry/versions.txt" ]; then
  ln -sfn "$entry" "$link"
  log "media libraries ready in $entry"
  exit 0
fi

started=$(date +%s)
log "building the media libraries (${packages[*]}) with $jobs jobs into $entry"
debian_sources_fetch "$work/download" "${packages[@]}"
out=$work/out src=$work/src
mkdir -p "$out/licenses" "$src"
export PKG_CONFIG_LIBDIR=$out/lib/pkgconfig PKG_CONFIG_PATH=""

# unpack PACKAGE: the package's tree with Debian's patches, in $src/PACKAGE,
# and its copyright file among the licences.
unpack() {
  local p=$1 t=$src/$1 orig component
  mkdir -p "$t"
  orig=$(ls "$work/download/${p}_"*.orig.tar.*)
  orig=$(echo "$orig" | grep -v -e '\.asc$' -e '\.orig-' | head -n 1)
  tar -xf "$orig" -C "$t" --strip-components=1
  # Further upstream tarballs (FreeType's demos and documents), which some
  # of the patches touch, unpack into a folder named after their part.
  for component in "$work/download/${p}_"*.orig-*.tar.*; do
    case "$component" in *.asc|*'*'*) continue ;; esac
    component=${component##*.orig-}
    mkdir -p "$t/${component%%.tar.*}"
    tar -xf "$work/download/${p}_"*".orig-$component" -C "$t/${component%%.tar.*}" \
      --strip-components=1
  done
  tar -xf "$work/download/${p}_"*.debian.tar.* -C "$t"
  debian_patch "$t"
  mkdir -p "$out/licenses/$p"
  cp "$t/debian/copyright" "$out/licenses/$p/"
}

step() { # NAME COMMAND...: runs COMMAND with its output in the build log
  local name=$1 t0
  shift
  t0=$(date +%s)
  if ! "$@" >"$work/$name.log" 2>&1; then
    tail -n 40 "$work/$name.log" >&2
    echo "windows: $name failed" >&2
    exit 1
  fi
  log "  $name: $(( $(date +%s) - t0 )) s"
}

build_freetype() {
  cmake -S "$src/freetype" -B "$src/freetype/build" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$out" \
    -DBUILD_SHARED_LIBS=OFF -DFT_DISABLE_ZLIB=ON -DFT_DISABLE_BZIP2=ON \
    -DFT_DISABLE_PNG=ON -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON &&
    cmake --build "$src/freetype/build" -j "$jobs" --target install
}

build_x264() {
  (cd "$src/x264" &&
    CC=$mingw-gcc-posix ./configure --host=$mingw --cross-prefix=$mingw- \
      --prefix="$out" --enable-static --disable-cli --disable-opencl \
      --bit-depth=8 --chroma-format=420 &&
    make -j "$jobs" && make install)
}

build_ffmpeg() {
  (cd "$src/ffmpeg" &&
    ./configure --prefix="$out" --enable-cross-compile --target-os=mingw32 \
      --arch=x86_64 --cross-prefix=$mingw- --cc=$mingw-gcc-posix \
      --pkg-config=pkg-config --pkg-config-flags=--static \
      --enable-static --disable-shared --disable-programs --disable-doc \
      --disable-debug --disable-autodetect --enable-w32threads \
      --disable-avdevice --disable-postproc --disable-network \
      --enable-gpl --enable-libx264 --enable-libfreetype \
      --disable-everything "${ffmpeg_components[@]}" &&
    make -j "$jobs" && make install)
  cp "$src/ffmpeg/COPYING.GPLv2" "$src/ffmpeg/COPYING.LGPLv2.1" \
    "$out/licenses/ffmpeg/"
}

for p in "${packages[@]}"; do unpack "$p"; done
cp "$src/freetype/docs/FTL.TXT" "$out/licenses/freetype/"
cp "$src/x264/COPYING" "$out/licenses/x264/"
step freetype build_freetype
step x264 build_x264
step ffmpeg build_ffmpeg

# The flags that link FFmpeg's libraries and all they need, without paths
# (the entry is renamed after this).
pkg-config --static --libs-only-l libavfilter libavformat libavcodec \
  libswscale libswresample libavutil >"$out/link-libraries.txt"
printf '%s' "$versions" >"$out/versions.txt"

# Another run may have finished the same entry meanwhile: keep the first.
if mv -T "$out" "$entry" 2>/dev/null; then
  log "media libraries built in $(( $(date +%s) - started )) s"
fi
ln -sfn "$entry" "$link"
