#!/usr/bin/env bash
# Speed and memory of a video conversion beside the ffmpeg command line on the same job:
# a 2-minute 1280x720 H.264 clip with stereo sound to MPEG-4 video at 640x360 and Vorbis
# sound in Matroska, one thread each. Prints the best of 3 runs of each.
# Usage: benchmarks/video_vs_ffmpeg.sh [build folder]   (after building velotune-cli)
set -euo pipefail
build=${1:-build}
cli="$build/bin/velotune-cli"
[ -x "$cli" ] || { echo "build $cli first (cmake --build $build)"; exit 2; }
work="$build/bench"
mkdir -p "$work/vt" "$work/ff"
. "$(dirname "$0")/bench_lib.sh"
clip=$(clip720a)

measure "velotune-cli convert" "$cli" convert --quiet --jobs 1 -o "$work/vt" --ext .mkv --codec libvorbis \
    --bitrate 128000 --video-codec mpeg4 --size 640x360 --option threads=1 "$clip"
measure "ffmpeg" ffmpeg -nostdin -y -threads 1 -i "$clip" -filter_threads 1 -c:v mpeg4 -s 640x360 -threads 1 \
    -c:a libvorbis -b:a 128k "$work/ff/clip720a.mkv"
ls -l "$work/vt/clip720a.mkv" "$work/ff/clip720a.mkv" | awk '{print $5, $9}'
