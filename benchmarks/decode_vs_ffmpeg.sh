#!/usr/bin/env bash
# Speed of the decoder component beside the ffmpeg command line doing the same, one
# thread each: every picture of a 2-minute 720p H.264 clip to 32-bit BGRA bitmaps, and
# every sample of a 10-minute MP3 to 44.1 kHz stereo 16-bit PCM, both written to
# /dev/null. Prints the best of 3 runs of each and the decoder's time as a share of
# ffmpeg's.
# Usage: benchmarks/decode_vs_ffmpeg.sh [build folder]   (after building decode_bench)
set -euo pipefail
build=${1:-build}
bench="$build/bin/decode_bench"
[ -x "$bench" ] || { echo "build $bench first (cmake --build $build --target decode_bench)"; exit 2; }
work="$build/bench"
mkdir -p "$work"
. "$(dirname "$0")/bench_lib.sh"
make() { [ -f "$work/$1" ] || ffmpeg -nostdin -loglevel error -y $2 "$work/$1"; }
make clip720.mp4 "-f lavfi -i testsrc2=size=1280x720:rate=25:duration=120 -c:v libx264 -preset veryfast -crf 23 -g 50 -pix_fmt yuv420p"
make music10.mp3 "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=600 -f lavfi -i anoisesrc=color=pink:sample_rate=44100:duration=600:amplitude=0.1 -filter_complex amix=inputs=2,aformat=channel_layouts=stereo -c:a libmp3lame -b:a 192k"

compare() {  # label, velotune seconds, ffmpeg seconds
    printf "%-30s velotune %7.2f s   ffmpeg %7.2f s   velotune/ffmpeg %5.1f %%\n" "$1" "$2" "$3" \
        "$(awk -v a="$2" -v b="$3" 'BEGIN{print 100*a/b}')"
}

vt=$(best_wall "$bench" video "$work/clip720.mp4" /dev/null)
ff=$(best_wall ffmpeg -nostdin -threads 1 -i "$work/clip720.mp4" -filter_threads 1 -threads 1 -f rawvideo -pix_fmt bgra -y /dev/null)
compare "720p H.264, 3000 pictures" "$vt" "$ff"

vt=$(best_wall "$bench" audio "$work/music10.mp3" /dev/null)
ff=$(best_wall ffmpeg -nostdin -threads 1 -i "$work/music10.mp3" -threads 1 -f s16le -ar 44100 -ac 2 -y /dev/null)
compare "10-minute MP3 to s16 PCM" "$vt" "$ff"
