#!/usr/bin/env bash
# A batch of eight 3-minute files to Ogg Vorbis 128 kb/s through velotune-cli with one
# and with two tasks at once, beside the ffmpeg command line converting the same eight
# files one after another. Prints the wall times and the two ratios.
# Usage: benchmarks/convert_jobs_vs_ffmpeg.sh [build folder]   (after scripts/test or scripts/run)
set -euo pipefail
build=${1:-build}
cli="$build/bin/velotune-cli"
[ -x "$cli" ] || { echo "build $cli first (cmake --build $build)"; exit 2; }
work="$build/bench/batch"
mkdir -p "$work/in"
. "$(dirname "$0")/bench_lib.sh"
for i in 1 2 3 4 5 6 7 8; do
    f="$work/in/song$i.wav"
    [ -f "$f" ] || ffmpeg -nostdin -loglevel error -y -f lavfi \
        -i "sine=frequency=$((220 * i)):sample_rate=44100:duration=180" -ac 2 -c:a pcm_s16le "$f"
done

# shellcheck disable=SC2016
ffmpeg_batch='for f in "$1"/in/*.wav; do
    ffmpeg -nostdin -loglevel error -y -threads 1 -i "$f" -c:a libvorbis -b:a 128k -threads 1 "$1/ff_${f##*/}.ogg"
done'

j1=$(best_wall "$cli" convert --quiet --bitrate 128000 --jobs 1 -o "$work/j1" "$work"/in/*.wav)
j2=$(best_wall "$cli" convert --quiet --bitrate 128000 --jobs 2 -o "$work/j2" "$work"/in/*.wav)
ff=$(best_wall bash -c "$ffmpeg_batch" batch "$work")
printf "velotune-cli --jobs 1   %6.2f s\n" "$j1"
printf "velotune-cli --jobs 2   %6.2f s\n" "$j2"
printf "ffmpeg, one after another %6.2f s\n" "$ff"
printf "speed of --jobs 2 over --jobs 1: %.2f\n" "$(echo "$j1 / $j2" | bc -l)"
printf "speed of --jobs 2 over ffmpeg:   %.2f\n" "$(echo "$ff / $j2" | bc -l)"
