#!/usr/bin/env python3
"""Mutated-media robustness run for velotune-cli.

Makes short clips with several encoders (lame, oggenc, opusenc, flac, sox, espeak-ng,
ffmpeg), damages them in reproducible ways (seeded), and runs `probe`, `convert` and
`play` on every damaged file. The run fails on:
  - a crash: death by a signal, or a sanitizer report on standard error;
  - a hang: a command that outlives its time limit;
  - a file that ffmpeg decodes whole but `convert` gives up on, or converts to
    something that does not decode again or is much shorter or longer.

"Decodes whole" means: `ffmpeg -v error -xerror -i FILE -vn -sn -dn ...` exits 0 and
prints nothing, the file has an audio stream, and at least MIN_WHOLE_SECONDS of audio
come out. -xerror makes ffmpeg stop at the first error a decoder or demuxer reports, and
-v error shows every such error, so a silent exit 0 means no frame was dropped. Only the
audio is looked at, as the converter only converts audio.

Exit status 1 with a message from velotune-cli is a clean failure and is fine for any
file that ffmpeg does not decode whole. The undamaged clips run too, as controls.

Usage: mutated_media.py --cli PATH --work DIR [--seed N] [--count N] [--jobs N] [--only TEXT]
The seed defaults to $VT_MUTATION_SEED, else to a fixed value; it is printed first.
Failing inputs are kept in WORK/failures with a file of the commands to rerun them.
"""

import argparse
import concurrent.futures
import hashlib
import os
import random
import re
import shlex
import shutil
import signal
import subprocess
import sys
import time

DEFAULT_SEED = 20240611
MIN_WHOLE_SECONDS = 0.1
CLIP_SECONDS = 2

# Hang limits: generous for a sanitizer build on a loaded two-core machine. A clip lasts
# two seconds; a healthy command ends in a few seconds even there.
PROBE_LIMIT = 60
CONVERT_LIMIT = 120
PLAY_LIMIT = 120

# A sanitizer's death gets this status (set in ASAN_OPTIONS below) instead of ASan's
# default 1, so it never reads as a clean failure even before stderr is looked at.
SANITIZER_EXIT = 23

SANITIZER_MARKS = ("ERROR: AddressSanitizer", "runtime error:", "ERROR: LeakSanitizer",
                   "ThreadSanitizer", "ERROR: UndefinedBehaviorSanitizer")


def log(msg):
    print(msg, flush=True)


def run(cmd, limit=None, env=None, cwd=None):
    """Runs cmd in its own process group; returns (status, stdout, stderr, timed_out)."""
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, cwd=cwd,
                         start_new_session=True)
    try:
        out, err = p.communicate(timeout=limit)
        return p.returncode, out, err, False
    except subprocess.TimeoutExpired:
        # Only the process group this run started.
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        out, err = p.communicate()
        return None, out, err, True


def must(cmd, **kw):
    status, out, err, _ = run(cmd, **kw)
    if status != 0:
        raise RuntimeError("fixture command failed: %s\n%s" % (shlex.join(cmd), err.decode(errors="replace")))
    return out


# ---------------------------------------------------------------------------------------
# Fixtures

def make_fixtures(folder):
    """Short clips from several programs; returns {name: path}."""
    os.makedirs(folder, exist_ok=True)
    f = lambda name: os.path.join(folder, name)
    secs = str(CLIP_SECONDS)
    # Same bytes on every run, so a seed names the same damaged files: no dates, version
    # strings or random stream serials.
    ff = ["ffmpeg", "-nostdin", "-v", "error", "-y", "-threads", "1"]
    fx_exact = ["-fflags", "+bitexact", "-flags", "+bitexact", "-map_metadata", "-1"]
    tone = f("tone.wav")
    must(["sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", tone, "synth", secs, "sine", "440", "sine", "660"])
    tone48 = f("tone48k_mono.wav")
    must(["sox", "-R", "-n", "-r", "48000", "-c", "1", "-b", "16", tone48, "synth", secs, "sine", "1000"])
    speech = f("speech.wav")
    must(["espeak-ng", "-w", speech, "Velotune converts audio files. One two three."])

    fx = {}

    def add(name, cmd):
        must(cmd)
        fx[name] = f(name)

    # lame: constant bit rate without the Xing/LAME frame, variable bit rate with it,
    # ID3v2 tags; speech at 22.05 kHz mono.
    add("lame_cbr_noxing.mp3", ["lame", "--quiet", "-t", "-b", "128", tone, f("lame_cbr_noxing.mp3")])
    add("lame_vbr_xing.mp3", ["lame", "--quiet", "-V", "4", tone, f("lame_vbr_xing.mp3")])
    add("lame_id3v2.mp3", ["lame", "--quiet", "-b", "96", "--id3v2-only", "--tt", "Tone title",
                           "--ta", "Velotune", "--tl", "Fixtures", "--tc", "a comment", tone,
                           f("lame_id3v2.mp3")])
    add("speech_lame.mp3", ["lame", "--quiet", "-V", "6", speech, f("speech_lame.mp3")])
    add("vorbis.ogg", ["oggenc", "--quiet", "--serial", "1234", "-q", "3", "-t", "Tone", "-o", f("vorbis.ogg"), tone])
    add("speech.ogg", ["oggenc", "--quiet", "--serial", "5678", "-q", "1", "-o", f("speech.ogg"), speech])
    add("opus.opus", ["opusenc", "--quiet", "--serial", "4321", "--bitrate", "64", tone, f("opus.opus")])
    add("flac.flac", ["flac", "--silent", "-f", "-o", f("flac.flac"), tone])
    add("sox_mono22k.wav", ["sox", "-R", tone48, "-r", "22050", f("sox_mono22k.wav")])
    add("sox.aiff", ["sox", "-R", tone, f("sox.aiff")])
    shutil.copy(speech, f("speech_espeak.wav"))
    fx["speech_espeak.wav"] = f("speech_espeak.wav")
    # ffmpeg-made containers and codecs.
    add("aac.m4a", ff + ["-i", tone, "-c:a", "aac", "-b:a", "96k"] + fx_exact + [f("aac.m4a")])
    add("aac.mp4", ff + ["-i", tone48, "-c:a", "aac", "-b:a", "64k"] + fx_exact + [f("aac.mp4")])
    add("vorbis.mka", ff + ["-i", tone, "-c:a", "libvorbis", "-q:a", "2"] + fx_exact + [f("vorbis.mka")])
    add("opus.webm", ff + ["-i", speech, "-c:a", "libopus", "-b:a", "32k"] + fx_exact + [f("opus.webm")])
    add("mp2.ts", ff + ["-i", tone, "-c:a", "mp2", "-b:a", "128k"] + fx_exact + [f("mp2.ts")])
    add("aac.ts", ff + ["-i", tone48, "-c:a", "aac", "-b:a", "64k"] + fx_exact + [f("aac.ts")])
    add("wma.wma", ff + ["-i", tone, "-c:a", "wmav2", "-b:a", "96k"] + fx_exact + [f("wma.wma")])
    add("ac3.ac3", ff + ["-i", tone48, "-c:a", "ac3", "-b:a", "96k"] + fx_exact + [f("ac3.ac3")])
    video_in = ["-f", "lavfi", "-i", "testsrc=size=160x120:rate=15:duration=" + secs]
    add("mpeg4_mp3.avi", ff + video_in + ["-i", tone, "-c:v", "mpeg4", "-c:a", "libmp3lame",
                                           "-b:a", "96k", "-shortest"] + fx_exact + [f("mpeg4_mp3.avi")])
    if has_encoder("libx264"):
        add("h264_aac.mp4", ff + video_in + ["-i", tone, "-c:v", "libx264", "-preset", "ultrafast",
                                              "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k",
                                              "-shortest"] + fx_exact + [f("h264_aac.mp4")])
    return fx


def has_encoder(name):
    status, out, _, _ = run(["ffmpeg", "-hide_banner", "-encoders"])
    return status == 0 and re.search(rb"\s%s\s" % name.encode(), out) is not None


# ---------------------------------------------------------------------------------------
# Mutations: each takes (rng, data, other_data) and returns the damaged bytes.

def flip_bytes(rng, data, region=None, count=None):
    b = bytearray(data)
    end = min(len(b), region) if region else len(b)
    for _ in range(count or rng.randint(1, 24)):
        i = rng.randrange(end)
        b[i] ^= 1 << rng.randrange(8) if rng.random() < 0.6 else rng.randrange(1, 256)
    return bytes(b)


def m_flip(rng, data, other):
    return flip_bytes(rng, data)


def m_header_flip(rng, data, other):
    return flip_bytes(rng, data, region=rng.choice((512, 2048, 4096)), count=rng.randint(1, 8))


def m_truncate(rng, data, other):
    cut = rng.choice((rng.randint(1, 64), rng.randint(64, 4096), int(len(data) * rng.uniform(0.05, 0.98))))
    return data[:max(1, min(cut, len(data) - 1))]


def m_splice(rng, data, other):
    # head of one file + tail of another
    a = int(len(data) * rng.uniform(0.2, 0.8))
    b = int(len(other) * rng.uniform(0.2, 0.8))
    return data[:a] + other[b:]


def m_cat(rng, data, other):
    # two whole files of different formats or rates, one after the other
    return data + other


def m_zero_header(rng, data, other):
    start = rng.choice((0, 0, rng.randint(0, 256)))
    n = rng.choice((16, 64, 256, 1024, 4096))
    b = bytearray(data)
    end = min(len(b), start + n)
    b[start:end] = bytes(end - start)
    return bytes(b)


def m_duplicate(rng, data, other):
    n = rng.choice((rng.randint(1, 64), rng.randint(64, 2048), rng.randint(2048, 16384)))
    n = min(n, len(data) // 2)
    src = rng.randrange(len(data) - n)
    dst = rng.randrange(len(data))
    chunk = data[src:src + n]
    times = rng.choice((1, 1, 2, 3))
    return data[:dst] + chunk * times + data[dst:]


MUTATIONS = [  # (name, function, share of the files)
    ("flip", m_flip, 24),
    ("hdrflip", m_header_flip, 18),
    ("trunc", m_truncate, 14),
    ("splice", m_splice, 10),
    ("cat", m_cat, 8),
    ("zerohdr", m_zero_header, 10),
    ("dup", m_duplicate, 16),
]


def make_mutants(rng, fixtures, folder, count):
    os.makedirs(folder, exist_ok=True)
    names = sorted(fixtures)
    data = {n: open(fixtures[n], "rb").read() for n in names}
    total_share = sum(s for _, _, s in MUTATIONS)
    plan = []
    for kind, fn, share in MUTATIONS:
        plan += [(kind, fn)] * max(1, round(count * share / total_share))
    plan = plan[:count]
    mutants = []
    for i, (kind, fn) in enumerate(plan):
        src = rng.choice(names)
        other = src
        if kind in ("splice", "cat"):
            # a different format (by extension) or a different fixture
            choices = [n for n in names if os.path.splitext(n)[1] != os.path.splitext(src)[1]] \
                if kind == "cat" else [n for n in names if n != src]
            other = rng.choice(choices)
        out = fn(rng, data[src], data[other])
        stem, ext = os.path.splitext(src)
        tag = stem if other == src else "%s+%s" % (stem, os.path.splitext(other)[0])
        path = os.path.join(folder, "m%03d-%s-%s%s" % (i, kind, tag, ext))
        with open(path, "wb") as fh:
            fh.write(out)
        mutants.append(path)
    return mutants


# ---------------------------------------------------------------------------------------
# Reference decoding with ffmpeg

def decoded_seconds(path):
    """Decodes the file's audio with ffmpeg; returns (whole, seconds).

    whole: exit 0 and nothing printed, with -xerror at -v error. The seconds count the
    samples that came out (mono 8 kHz 16-bit), not what the container claims."""
    cmd = ["ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", path, "-vn", "-sn", "-dn",
           "-ac", "1", "-ar", "8000", "-f", "s16le", "-"]
    status, out, err, timed_out = run(cmd, limit=120)
    if timed_out:
        return False, 0.0
    return status == 0 and not err.strip(), len(out) / 16000.0


# ---------------------------------------------------------------------------------------
# The commands under test

class Result:
    def __init__(self, path):
        self.path = path
        self.whole = False
        self.source_seconds = 0.0
        self.probe_ok = False
        self.converted = 0
        self.convert_clean_failures = 0
        self.played = False
        self.faults = []  # (kind, command, stderr text)


def sanitizer_report(err):
    return any(m in err for m in SANITIZER_MARKS)


def check_run(res, cmd, limit, env, cwd=None):
    """Runs one command; records a crash, sanitizer report or hang; returns (status, stderr)."""
    status, _, err, timed_out = run(cmd, limit=limit, env=env, cwd=cwd)
    text = err.decode(errors="replace")
    if timed_out:
        res.faults.append(("hang (no end after %d s)" % limit, cmd, text))
    elif sanitizer_report(text):
        res.faults.append(("sanitizer report", cmd, text))
    elif status < 0:
        res.faults.append(("killed by signal %s" % signal.Signals(-status).name, cmd, text))
    elif status not in (0, 1):
        res.faults.append(("exit status %d" % status, cmd, text))
    return status, text


def test_file(cli, path, out_root, index, env):
    res = Result(path)
    res.whole, res.source_seconds = decoded_seconds(path)
    res.whole = res.whole and res.source_seconds >= MIN_WHOLE_SECONDS

    status, _ = check_run(res, [cli, "probe", path], PROBE_LIMIT, env)
    res.probe_ok = status == 0

    # Every file to the default Ogg Vorbis; every third also to MP3 or FLAC.
    targets = [("ogg", [])]
    if index % 3 == 0:
        targets.append(("mp3", ["--codec", "libmp3lame", "--ext", ".mp3"]) if index % 2 == 0
                       else ("flac", ["--codec", "flac", "--ext", ".flac"]))
    for label, opts in targets:
        out_dir = os.path.join(out_root, "%s.%s" % (os.path.basename(path), label))
        shutil.rmtree(out_dir, ignore_errors=True)
        cmd = [cli, "convert", "--quiet", "-o", out_dir] + opts + [path]
        status, text = check_run(res, cmd, CONVERT_LIMIT, env)
        if status == 0:
            res.converted += 1
        elif status == 1:
            res.convert_clean_failures += 1
        if not res.whole or status is None or status < 0 or sanitizer_report(text):
            continue
        if status != 0:
            res.faults.append(("ffmpeg decodes the file whole (%.2f s) but convert failed" % res.source_seconds,
                               cmd, text))
            continue
        outs = [os.path.join(out_dir, n) for n in os.listdir(out_dir)] if os.path.isdir(out_dir) else []
        if len(outs) != 1:
            res.faults.append(("convert succeeded but left %d output files" % len(outs), cmd, text))
            continue
        ok, secs = decoded_seconds(outs[0])
        tolerance = 0.25 + 0.03 * res.source_seconds
        if not ok or abs(secs - res.source_seconds) > tolerance:
            res.faults.append(("output %s decodes %s, %.2f s against the source's %.2f s"
                               % (os.path.basename(outs[0]), "cleanly" if ok else "with errors",
                                  secs, res.source_seconds), cmd, text))
        shutil.rmtree(out_dir, ignore_errors=True)

    status, _ = check_run(res, [cli, "play", path], PLAY_LIMIT, env)
    res.played = status == 0
    return res


# ---------------------------------------------------------------------------------------

def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cli", required=True, help="velotune-cli to test")
    ap.add_argument("--work", required=True, help="work folder (fixtures, damaged files, failures)")
    ap.add_argument("--seed", type=int, default=int(os.environ.get("VT_MUTATION_SEED", DEFAULT_SEED)))
    ap.add_argument("--count", type=int, default=int(os.environ.get("VT_MUTATION_COUNT", 100)))
    ap.add_argument("--jobs", type=int, default=min(2, os.cpu_count() or 1))
    ap.add_argument("--only", help="test only the files whose names contain this text")
    args = ap.parse_args()

    cli = os.path.abspath(args.cli)
    work = os.path.abspath(args.work)
    log("mutated media: seed %d (set VT_MUTATION_SEED=%d to reproduce), %d damaged files, %d at once"
        % (args.seed, args.seed, args.count, args.jobs))
    for tool in ("ffmpeg", "sox", "lame", "oggenc", "opusenc", "flac", "espeak-ng"):
        if not shutil.which(tool):
            log("missing tool: %s (scripts/setup installs it)" % tool)
            return 1

    start = time.monotonic()
    shutil.rmtree(os.path.join(work, "mutants"), ignore_errors=True)
    shutil.rmtree(os.path.join(work, "outputs"), ignore_errors=True)
    fixtures = make_fixtures(os.path.join(work, "fixtures"))
    rng = random.Random(args.seed)
    mutants = make_mutants(rng, fixtures, os.path.join(work, "mutants"), args.count)
    # The undamaged clips run first, as controls: each of them must convert.
    files = [fixtures[n] for n in sorted(fixtures)] + mutants
    if args.only:
        files = [m for m in files if args.only in os.path.basename(m)]
    digest = hashlib.sha256(b"".join(open(fixtures[n], "rb").read() for n in sorted(fixtures))).hexdigest()[:16]
    log("%d fixtures (content %s), %d damaged files in %s"
        % (len(fixtures), digest, len(mutants), os.path.join(work, "mutants")))

    env = dict(os.environ)
    env.update({"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": "/dev/null", "SDL_DISKAUDIODELAY": "1",
                "SDL_VIDEODRIVER": "dummy"})
    env["ASAN_OPTIONS"] = ":".join(o for o in (env.get("ASAN_OPTIONS", ""), "exitcode=%d" % SANITIZER_EXIT) if o)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    # The converter writes its progress text to the terminal only; keep HOME private so
    # a fallback output folder never lands in the user's home.
    env["HOME"] = os.path.join(work, "home")
    os.makedirs(env["HOME"], exist_ok=True)
    out_root = os.path.join(work, "outputs")

    # Each file runs one command at a time; two files at once fill two cores.
    results = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = {pool.submit(test_file, cli, m, out_root, i, env): m for i, m in enumerate(files)}
        for fut in concurrent.futures.as_completed(futures):
            r = fut.result()
            results.append(r)
            mark = "FAULT" if r.faults else "ok"
            log("[%3d/%d] %-5s %s%s" % (len(results), len(files), mark, os.path.basename(r.path),
                                        " (ffmpeg decodes it whole)" if r.whole else ""))
    results.sort(key=lambda r: r.path)

    failed = [r for r in results if r.faults]
    fail_dir = os.path.join(work, "failures")
    shutil.rmtree(fail_dir, ignore_errors=True)
    if failed:
        os.makedirs(fail_dir)
        with open(os.path.join(fail_dir, "rerun.sh"), "w") as fh:
            fh.write("#!/bin/sh\n# seed %d\n" % args.seed)
            fh.write("export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null SDL_DISKAUDIODELAY=1 "
                     "SDL_VIDEODRIVER=dummy\n")
            for r in failed:
                kept = os.path.join(fail_dir, os.path.basename(r.path))
                shutil.copy(r.path, kept)
                for kind, cmd, _ in r.faults:
                    fh.write("# %s\n%s\n" % (kind, shlex.join([c if c != r.path else kept for c in cmd])))

    log("")
    log("files: %d (%d undamaged, %d damaged)" % (len(results), sum(r.path in fixtures.values() for r in results),
                                                 sum(r.path not in fixtures.values() for r in results)))
    log("decoded whole by ffmpeg: %d" % sum(r.whole for r in results))
    log("probe failures (clean): %d" % sum(not r.probe_ok for r in results))
    log("conversions: %d converted, %d clean failures"
        % (sum(r.converted for r in results), sum(r.convert_clean_failures for r in results)))
    log("played to the end: %d" % sum(r.played for r in results))
    log("files with faults: %d" % len(failed))
    log("time: %.0f s" % (time.monotonic() - start))
    for r in failed:
        for kind, cmd, text in r.faults:
            log("")
            log("FAULT %s: %s" % (os.path.basename(r.path), kind))
            log("  command: %s" % shlex.join(cmd))
            lines = [l for l in text.splitlines() if l.strip()]
            # The sanitizer's summary and first frames say the most; else the first lines.
            first = next((i for i, l in enumerate(lines) if any(m in l for m in SANITIZER_MARKS)), 0)
            for l in lines[first:first + 12]:
                log("    " + l)
    if failed:
        log("")
        log("failing inputs kept in %s (rerun.sh has their commands), seed %d" % (fail_dir, args.seed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
