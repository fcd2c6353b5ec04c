#!/usr/bin/env bash
# Speed and memory of the transcoder beside the ffmpeg command line on the same jobs:
# a 10-minute WAV and a 10-minute MP3 to Ogg Vorbis 128 kb/s, one thread each, a
# 60-minute WAV to show that memory does not grow with the input's length, and two jobs
# that resample (44.1 kHz to Opus at 48 kHz, 48 kHz to Vorbis at 44.1 kHz).
# Usage: benchmarks/transcode_vs_ffmpeg.sh [build folder]   (after scripts/test or scripts/run)
set -euo pipefail
build=${1:-build}
bench="$build/bin/transcode_bench"
[ -x "$bench" ] || { echo "build $bench first (cmake --build $build)"; exit 2; }
work="$build/bench"
mkdir -p "$work"
. "$(dirname "$0")/bench_lib.sh"
make() { [ -f "$work/$1" ] || ffmpeg -nostdin -loglevel error -y $2 "$work/$1"; }
make tone10.wav "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=600 -ac 2 -c:a pcm_s16le"
make tone60.wav "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=3600 -ac 2 -c:a pcm_s16le"
make tone10.mp3 "-i $work/tone10.wav -c:a libmp3lame -b:a 192k"
make noise10_48k.wav "-f lavfi -i anoisesrc=sample_rate=48000:duration=600:amplitude=0.3 -ac 2 -c:a pcm_s16le"

for input in tone10.wav tone10.mp3 tone60.wav; do
    measure "velotune  $input -> vorbis" "$bench" "$work/$input" "$work/out_vt.ogg" libvorbis 128000
    measure "ffmpeg    $input -> vorbis" ffmpeg -nostdin -y -threads 1 -i "$work/$input" -c:a libvorbis -b:a 128k \
        -threads 1 "$work/out_ff.ogg"
done
measure "velotune  tone10.wav -> opus 48k" "$bench" "$work/tone10.wav" "$work/out_vt.opus" libopus 128000 48000
measure "ffmpeg    tone10.wav -> opus 48k" ffmpeg -nostdin -y -threads 1 -i "$work/tone10.wav" -c:a libopus -b:a 128k \
    -ar 48000 -threads 1 "$work/out_ff.opus"
measure "velotune  noise 48k -> vorbis 44.1k" "$bench" "$work/noise10_48k.wav" "$work/out_vt.ogg" libvorbis 128000 44100
measure "ffmpeg    noise 48k -> vorbis 44.1k" ffmpeg -nostdin -y -threads 1 -i "$work/noise10_48k.wav" -c:a libvorbis \
    -b:a 128k -ar 44100 -threads 1 "$work/out_ff.ogg"
