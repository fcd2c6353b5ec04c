#!/usr/bin/env bash
# One 20-minute WAV alone to MP3, Opus, Vorbis, AAC and FLAC through velotune-cli on one
# core (--jobs 1) and on two (--jobs 2: its audio in chunks on both), alternated, the
# median of 3 of each, beside the ffmpeg command line (one thread) on the same job.
# Prints the wall and CPU times, the speed-up on two cores, and for the codecs whose
# chunks are joined (AAC stays on one encoder) an estimate for eight cores from the
# share that stays on one thread (decoding and writing: the same file to PCM WAV) and
# the extra work of the chunks (CPU time on two cores over one). Last, what two cores
# give two separate jobs on this machine: two ffmpeg MP3 encodings at once against one
# alone, the ceiling for any split of one job.
# Usage: benchmarks/one_file_cores.sh [build folder] [minutes]   (after scripts/test or scripts/run)
set -euo pipefail
build=${1:-build}
minutes=${2:-20}
cli="$build/bin/velotune-cli"
[ -x "$cli" ] || { echo "build $cli first (cmake --build $build)"; exit 2; }
work="$build/bench/one_file"
mkdir -p "$work"
. "$(dirname "$0")/bench_lib.sh"

# Ten seconds of plucked notes, noise bursts and a buzzing chord over a steady pad,
# repeated: enough change for the encoders' block switching and rate control.
src="$work/long${minutes}.wav"
if [ ! -f "$src" ]; then
    sox -n -r 44100 -c 2 -b 16 "$work/notes.wav" synth 0.2 pluck C4 pluck G4 : synth 0.3 pluck E4 pluck B4 : \
        synth 0.05 brownnoise vol 0.3 : synth 0.45 square 110 square 165 vol 0.2 : synth 0.5 pluck A3 pluck E4 \
        repeat 4
    sox -n -r 44100 -c 2 -b 16 "$work/pad.wav" synth 10 sine 220 sine 277 vol 0.15
    sox -m "$work/notes.wav" "$work/pad.wav" "$work/phrase.wav" trim 0 10
    sox "$work/phrase.wav" "$src" repeat $((minutes * 6 - 1))
fi

# run_one: wall and CPU seconds of one command ("wall cpu").
run_one() {
    /usr/bin/time -o "$work/time.txt" -f "%e %U %S" "$@" >/dev/null 2>&1
    awk '{printf "%.2f %.2f\n", $1, $2 + $3}' "$work/time.txt"
}
median() { sort -n | sed -n 2p; }

pcm=$(run_one "$cli" convert -q --jobs 1 --codec pcm_s16le --ext .wav -o "$work/pcm" "$src")
serial=${pcm%% *}
printf "%-11s %8s %8s %8s %8s %8s %8s %7s %7s\n" codec "1 core" cpu "2 cores" cpu ffmpeg cpu "speed" "est. 8"
for job in "libmp3lame .mp3 44100 libmp3lame yes" "libopus .opus 48000 libopus yes" \
            "libvorbis .ogg 44100 libvorbis yes" "aac .m4a 44100 aac no" "flac .flac 44100 flac yes"; do
    read -r codec ext rate ffcodec joined <<<"$job"
    : >"$work/one.txt"; : >"$work/two.txt"; : >"$work/ff.txt"
    for round in 1 2 3; do
        run_one "$cli" convert -q --jobs 1 --codec "$codec" --ext "$ext" --rate "$rate" -o "$work/j1" "$src" >>"$work/one.txt"
        run_one "$cli" convert -q --jobs 2 --codec "$codec" --ext "$ext" --rate "$rate" -o "$work/j2" "$src" >>"$work/two.txt"
        run_one ffmpeg -nostdin -loglevel error -y -threads 1 -i "$src" -c:a "$ffcodec" -ar "$rate" -threads 1 \
            "$work/ff$ext" >>"$work/ff.txt"
    done
    w1=$(cut -d' ' -f1 "$work/one.txt" | median); c1=$(cut -d' ' -f2 "$work/one.txt" | median)
    w2=$(cut -d' ' -f1 "$work/two.txt" | median); c2=$(cut -d' ' -f2 "$work/two.txt" | median)
    wf=$(cut -d' ' -f1 "$work/ff.txt" | median); cf=$(cut -d' ' -f2 "$work/ff.txt" | median)
    # Eight cores: the serial share as measured, the rest spread with the chunks' extra work.
    est="      -"
    [ "$joined" = yes ] && est=$(printf "%6.2fx" "$(echo "$w1 / ($serial + ($w1 - $serial) * ($c2 / $c1) / 8)" | bc -l)")
    printf "%-11s %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %6.2fx %s\n" "$codec" "$w1" "$c1" "$w2" "$c2" "$wf" "$cf" \
        "$(echo "$w1 / $w2" | bc -l)" "$est"
done
echo "serial share (the same file to PCM WAV): $serial s"
ff_mp3() { ffmpeg -nostdin -loglevel error -y -threads 1 -i "$src" -c:a libmp3lame -threads 1 "$work/$1.mp3"; }
alone=$(run_one bash -c "$(declare -f ff_mp3); src='$src' work='$work' ff_mp3 a")
pair=$(run_one bash -c "$(declare -f ff_mp3); src='$src' work='$work'; ff_mp3 a & ff_mp3 b; wait")
printf "two separate jobs on two cores (two ffmpeg MP3 encodings at once): %.2fx\n" \
    "$(echo "2 * ${alone%% *} / ${pair%% *}" | bc -l)"
