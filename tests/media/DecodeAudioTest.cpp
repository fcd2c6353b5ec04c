// The decoder's audio against files from several encoders: conversion to the channels,
// rate and sample format asked for, the byte-stream view, the end of the stream,
// seeking, stream choice and damaged input.
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "AudioCheck.h"
#include "DecodingTestSupport.h"
#include "Fixtures.h"
#include "media/probe/FFDecode.h"

using namespace vt;

namespace {

// Paths go into shell commands for the fixture makers, so they are quoted.
std::string Q(const std::string& AText) { return test::ShellQuote(AText); }

// Every byte ReadAudio gives until the end, in reads of changing sizes.
std::vector<uint8_t> ReadToEnd(TFFDecoder& ADecoder) {
    std::vector<uint8_t> all;
    uint8_t buffer[7000];
    // Request sizes run from 1000 to 6999 bytes, always within the 7000-byte buffer: 1000, 1997,
    // 2994 and so on, wrapping after 6982 to 1979.
    for (int i = 0;; ++i) {
        const int n = ADecoder.ReadAudio(buffer, 1000 + (i * 997) % 6000);
        // A negative count ends the read, whether the stream ended or failed; callers check Eof
        // and LastErrMsg to tell which.
        if (n < 0) break;
        all.insert(all.end(), buffer, buffer + n);
    }
    return all;
}

// One channel of interleaved samples, full scale 1.0.
std::vector<double> Channel(const std::vector<uint8_t>& ABytes, AVSampleFormat AFormat, int AChannels, int AChannel) {
    const int size = ff::av_get_bytes_per_sample(AFormat);
    std::vector<double> out;
    // Starts at the channel's offset in the first frame and steps a whole frame at a time: S16
    // stereo channel 1 reads offsets 2, 6, 10 and so on, stopping when a whole sample no longer
    // fits.
    for (size_t at = size_t(AChannel) * size; at + size <= ABytes.size(); at += size_t(size) * AChannels) {
        if (AFormat == AV_SAMPLE_FMT_S16) {
            int16_t v;
            std::memcpy(&v, &ABytes[at], 2);
            out.push_back(v / 32768.0);
        } else if (AFormat == AV_SAMPLE_FMT_S32) {
            int32_t v;
            std::memcpy(&v, &ABytes[at], 4);
            out.push_back(v / 2147483648.0);
        } else {
            float v;
            std::memcpy(&v, &ABytes[at], 4);
            out.push_back(v);
        }
    }
    return out;
}

// The defaults, 0 Hz and -200 dB, are what a window too short to measure reports.
struct TSignal {
    double Frequency = 0;
    double RmsDb = -200;
};

// Frequency from the rising zero crossings and level of [AFrom, ATo) seconds.
TSignal Measure(const std::vector<double>& ASamples, int ARate, double AFrom, double ATo) {
    // Seconds become sample indexes, the end clamped to the samples there are.
    const size_t from = size_t(AFrom * ARate), to = std::min(ASamples.size(), size_t(ATo * ARate));
    TSignal s;
    // Fewer than three samples leave the defaults.
    if (to <= from + 2) return s;
    int crossings = 0;
    size_t first = 0, last = 0;
    double sum = 0;
    for (size_t i = from; i < to; ++i) {
        sum += ASamples[i] * ASamples[i];
        // A rising crossing is a negative sample followed by one at or above zero.
        if (i > from && ASamples[i - 1] < 0 && ASamples[i] >= 0) {
            if (crossings == 0) first = i;
            last = i;
            ++crossings;
        }
    }
    // Whole cycles between the first and last crossing over the time between them: 441 crossings
    // spanning 44100 samples at 44100 Hz give 440 Hz.
    if (crossings > 1) s.Frequency = (crossings - 1) * double(ARate) / double(last - first);
    // Mean square in dB: a full-scale sine gives about -3.01 dB and a half-scale one -9.03 dB; the
    // 1e-30 keeps silence finite at -300 dB.
    s.RmsDb = 10 * std::log10(sum / double(to - from) + 1e-30);
    return s;
}

// A 16-bit PCM tone of the given pitch, length, rate and channels.
std::string Wave(const std::string& AName, int AFrequency, double ASeconds, int ARate, int AChannels) {
    return test::MakeTone(AName, AFrequency, ASeconds, ARate, AChannels, "-c:a pcm_s16le");
}

struct TAudioTest : test::TDecodingTest {};

}  // namespace

TEST_F(TAudioTest, SixChannelsAt48kReadWithTheDefaultsGiveCdStereo) {
    // The same 1 kHz tone at half scale in all six channels of a 5.1 stream.
    const std::string six = test::MakeMedia(
        "dec_six.flac", "-f lavfi -i sine=frequency=1000:sample_rate=48000:duration=3 "
                        "-af \"volume=0.5,pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0\" -c:a flac");
    // The source's own level and channel count, measured independently of the decoder, are the
    // reference.
    const test::TAudioCheck source = test::CheckAudio(six);
    ASSERT_TRUE(source.Ok) << source.Error;
    ASSERT_EQ(source.Channels, 6);

    TFFDecoder d;
    ASSERT_TRUE(d.LoadFile(six));
    const std::vector<uint8_t> bytes = ReadToEnd(d);
    EXPECT_TRUE(d.Eof());
    EXPECT_EQ(d.LastErrMsg(), "stream eof reached.");
    // The converter is set up once for the whole read, with the defaults of 2 channels at 44100
    // Hz.
    EXPECT_EQ(Logged(llInfo, "need resample 6 channels @ 48000 Hz to 2 channels @ 44100 Hz"), 1);

    // As many samples as the source has, at the new rate.
    EXPECT_EQ(bytes.size() % 4, 0u);
    // A frame of S16 stereo is 4 bytes; 3 s at 44100 Hz is 132300 frames, give or take 32 for the
    // resampler.
    EXPECT_NEAR(double(bytes.size() / 4), 3 * 44100, 32);
    for (int channel : {0, 1}) {
        // The window skips the first and last half second, where a resampled tone starts and ends.
        const TSignal s = Measure(Channel(bytes, AV_SAMPLE_FMT_S16, 2, channel), 44100, 0.5, 2.5);
        EXPECT_NEAR(s.Frequency, 1000, 0.5) << channel;
        // Six equal channels mixed down to two are expected to keep the source's level.
        EXPECT_NEAR(s.RmsDb, source.RmsDb, 0.2) << channel;
    }
}

TEST_F(TAudioTest, TheBlockDescribesItsSamples) {
    const std::string six = test::MakeMedia(
        "dec_six.flac", "-f lavfi -i sine=frequency=1000:sample_rate=48000:duration=3 "
                        "-af \"volume=0.5,pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0\" -c:a flac");
    TFFDecoder d;
    ASSERT_TRUE(d.LoadFile(six));
    int64_t previous = -1;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(d.DecodeAudio()) << d.LastErrMsg();
        const TWaveInfo& w = d.WaveInfo();
        EXPECT_TRUE(w.Ready);
        EXPECT_EQ(w.Channels, 2);
        EXPECT_EQ(w.SampleRate, 44100);
        EXPECT_EQ(w.SampleFormat, AV_SAMPLE_FMT_S16);
        EXPECT_EQ(w.BytesPerSample, 2);
        EXPECT_EQ(w.BytesPerSecond, 176400);
        EXPECT_EQ(w.StreamIndex, 0);
        ASSERT_GT(w.Size, 0);
        EXPECT_NE(w.Buffer, nullptr);
        // Duration in microseconds from bytes at 4 per frame: a block of 4096 bytes is 1024
        // frames, 500000 * 4096 / 88200 = 23219 µs.
        EXPECT_EQ(w.Duration, 500000LL * w.Size / (44100 * 2));
        // Each block starts later than the one before.
        EXPECT_GT(w.PTS, previous);
        EXPECT_NE(w.OriginalPTS, AV_NOPTS_VALUE);
        previous = w.PTS;
    }
    // Decoding audio forgets the pictures' history.
    EXPECT_EQ(d.FrameInfo().PTS, AV_NOPTS_VALUE);
}

TEST_F(TAudioTest, EveryEncodersFileReadsWholeInTheFormAskedFor) {
    const std::string mono44 = Wave("dec_a_mono44.wav", 440, 2, 44100, 1);
    const std::string stereo48 = Wave("dec_a_stereo48.wav", 440, 2, 48000, 2);
    const struct {
        std::string File;
        double LengthTolerance;  // samples at the rate asked for: the resampler's rounding
        double LevelTolerance;   // dB: lossy codecs
    } sources[] = {
        {test::MakeWith("dec_a_lame.mp3", "lame --quiet -b 192 " + Q(mono44) + " %out"), 40, 0.3},
        {test::MakeWith("dec_a_oggenc.ogg", "oggenc --quiet -q 6 " + Q(stereo48) + " -o %out"), 40, 0.3},
        {test::MakeWith("dec_a_opusenc.opus", "opusenc --quiet " + Q(stereo48) + " %out"), 40, 0.5},
        {test::MakeWith("dec_a_flac.flac", "flac --silent -o %out " + Q(mono44)), 40, 0.05},
        {test::MakeWith("dec_a_sox24.wav", "sox " + Q(stereo48) + " -b 24 %out"), 40, 0.05},
        {test::MakeMedia("dec_a_aac.m4a", "-i " + Q(stereo48) + " -c:a aac -b:a 160k"), 40, 0.5},
    };
    const struct {
        int Rate, Channels;
        AVSampleFormat Format;
    } forms[] = {
        {44100, 2, AV_SAMPLE_FMT_S16},
        {48000, 1, AV_SAMPLE_FMT_FLT},
        {22050, 2, AV_SAMPLE_FMT_S32},
    };
    for (const auto& src : sources) {
        // A mono source spreads over two channels at -3 dB each, as the libraries' own
        // tools do; two channels mixed into one keep their level.
        const test::TAudioCheck check = test::CheckAudio(src.File);
        ASSERT_TRUE(check.Ok) << src.File << ": " << check.Error;
        for (const auto& form : forms) {
            // The label names the file and the form, so a failure says which of the eighteen pairs
            // it was.
            const std::string what = src.File + " as " + std::to_string(form.Rate) + "/" +
                                     std::to_string(form.Channels) + "/" + ff::av_get_sample_fmt_name(form.Format);
            TFFDecoder d;
            ASSERT_TRUE(d.LoadFile(src.File)) << d.LastErrMsg();
            d.SetDesireAudioSampleRate(form.Rate);
            d.SetDesireAudioChannels(form.Channels);
            d.SetDesireAudioSampleFormat(form.Format);
            const std::vector<uint8_t> bytes = ReadToEnd(d);
            EXPECT_TRUE(d.Eof()) << what << ": " << d.LastErrMsg();
            // Bytes per frame: 4 for FLT mono, 8 for S32 stereo.
            const int frame = ff::av_get_bytes_per_sample(form.Format) * form.Channels;
            EXPECT_EQ(bytes.size() % frame, 0u) << what;
            // Frames expected are the source's duration at the rate asked for: 2 s at 22050 Hz is
            // 44100.
            EXPECT_NEAR(double(bytes.size() / frame), check.Duration * form.Rate, src.LengthTolerance) << what;
            for (int channel = 0; channel < form.Channels; ++channel) {
                const TSignal s = Measure(Channel(bytes, form.Format, form.Channels, channel), form.Rate, 0.3, 1.7);
                EXPECT_NEAR(s.Frequency, 440, 0.5) << what;
                // 10 * log10(0.5) = -3.0103 dB, half the power in each of the two channels.
                const double spread = check.Channels == 1 && form.Channels == 2 ? -3.0103 : 0;
                EXPECT_NEAR(s.RmsDb, check.RmsDb + spread, src.LevelTolerance) << what;
            }
        }
    }
}

TEST_F(TAudioTest, ReadingWithoutABufferTellsWhatIsThereAndTakesNothing) {
    const std::string file = Wave("dec_a_stereo48.wav", 440, 2, 48000, 2);
    TFFDecoder d;
    ASSERT_TRUE(d.LoadFile(file));
    // Without a buffer, ReadAudio reports what the current block holds, up to the count given, and
    // consumes nothing; 1 << 30 exceeds any block.
    const int available = d.ReadAudio(nullptr, 1 << 30);
    ASSERT_GT(available, 100);
    EXPECT_EQ(d.WaveInfo().Size, available);
    EXPECT_EQ(d.ReadAudio(nullptr, 1 << 30), available);
    EXPECT_EQ(d.ReadAudio(nullptr, 10), 10);
    std::vector<uint8_t> buffer(size_t(available) + 100);
    // A count of zero or below takes nothing and returns 0.
    EXPECT_EQ(d.ReadAudio(buffer.data(), 0), 0);
    EXPECT_EQ(d.ReadAudio(buffer.data(), -5), 0);
    EXPECT_EQ(d.ReadAudio(buffer.data(), 10), 10);
    // Ten bytes were taken, so the block reports ten fewer.
    EXPECT_EQ(d.ReadAudio(nullptr, 1 << 30), available - 10);
    // Never past the block: the rest of it, then a new one.
    EXPECT_EQ(d.ReadAudio(buffer.data(), available + 100), available - 10);
    EXPECT_GT(d.ReadAudio(nullptr, 1 << 30), 0);
    // A nonzero PTS shows the block is a later one, not the first again.
    EXPECT_NE(d.WaveInfo().PTS, 0);
}

// The source is already 44100 Hz stereo S16, the decoder's defaults, so its bytes must match the
// raw PCM the media tool dumps.
TEST_F(TAudioTest, SamplesAlreadyInTheFormAskedForArePassedUnchanged) {
    const std::string file = Wave("dec_a_stereo44.wav", 440, 1, 44100, 2);
    const std::string raw = test::MakeMedia("dec_a_stereo44.raw", "-i " + Q(file) + " -f s16le -c:a pcm_s16le");
    TFFDecoder d;
    ASSERT_TRUE(d.LoadFile(file));
    const std::vector<uint8_t> bytes = ReadToEnd(d);
    std::vector<uint8_t> expected;
    {
        FILE* f = std::fopen(raw.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        uint8_t b[4096];
        for (size_t n; (n = std::fread(b, 1, sizeof b, f)) > 0;) expected.insert(expected.end(), b, b + n);
        std::fclose(f);
    }
    EXPECT_EQ(bytes, expected);
    // No "need " note means no converter was set up.
    EXPECT_EQ(Logged(llInfo, "need "), 0);
}

TEST_F(TAudioTest, AFormatOnlyChangeConvertsEachSample) {
    const std::string file = Wave("dec_a_stereo44.wav", 440, 1, 44100, 2);
    TFFDecoder s16, flt;
    ASSERT_TRUE(s16.LoadFile(file));
    ASSERT_TRUE(flt.LoadFile(file));
    flt.SetDesireAudioSampleFormat(AV_SAMPLE_FMT_FLTP);  // taken as its packed twin
    EXPECT_EQ(flt.DesireAudioSampleFormat(), AV_SAMPLE_FMT_FLT);
    const std::vector<uint8_t> a = ReadToEnd(s16), b = ReadToEnd(flt);
    EXPECT_EQ(Logged(llInfo, "need convert s16 sample format to flt sample format"), 1);
    // Float samples take 4 bytes against 2 for S16, so twice the bytes for the same frames.
    ASSERT_EQ(b.size(), a.size() * 2);
    const std::vector<double> x = Channel(a, AV_SAMPLE_FMT_S16, 2, 1), y = Channel(b, AV_SAMPLE_FMT_FLT, 2, 1);
    ASSERT_EQ(x.size(), y.size());
    // S16 scaled by 1/32768 converts to float exactly, so every 97th sample is compared to within
    // 1e-6.
    for (size_t i = 0; i < x.size(); i += 97) EXPECT_NEAR(x[i], y[i], 1e-6) << i;
}

TEST_F(TAudioTest, AChangedRateTakesEffectOnTheNextBlock) {
    const std::string file = Wave("dec_a_stereo48.wav", 440, 2, 48000, 2);
    TFFDecoder d;
    ASSERT_TRUE(d.LoadFile(file));
    // The first block comes resampled from 48000 Hz to the default 44100 Hz.
    ASSERT_TRUE(d.DecodeAudio());
    EXPECT_EQ(d.WaveInfo().SampleRate, 44100);
    d.SetDesireAudioSampleRate(44100);  // the same value keeps the converter
    ASSERT_TRUE(d.DecodeAudio());
    // Still one resample note: asking for the rate already in use rebuilt nothing.
    EXPECT_EQ(Logged(llInfo, "need resample"), 1);
    d.SetDesireAudioSampleRate(22050);
    d.SetDesireAudioChannels(1);
    const std::vector<uint8_t> rest = ReadToEnd(d);
    EXPECT_EQ(d.WaveInfo().SampleRate, 0);  // reset at the end
    // The new rate and channel count are set up once, for the next block, and logged then.
    EXPECT_EQ(Logged(llInfo, "need resample 2 channels @ 48000 Hz to 1 channels @ 22050 Hz"), 1);
    const TSignal s = Measure(Channel(rest, AV_SAMPLE_FMT_S16, 1, 0), 22050, 0.2, 1.5);
    EXPECT_NEAR(s.Frequency, 440, 0.5);
}

TEST_F(TAudioTest, AfterASeekTheSoundOfThatTimeFollows) {
    // 440 Hz in the first second, 880 in the second, and so on.
    const std::string steps = test::MakeMedia(
        "dec_a_steps.wav", "-f lavfi -i \"aevalsrc=0.5*sin(2*PI*440*(1+floor(t))*t):s=44100:d=4\" -ac 2");
    const std::string mp3 = test::MakeWith("dec_a_steps.mp3", "lame --quiet -b 192 " + Q(steps) + " %out");
    for (const std::string& file : {steps, mp3}) {
        TFFDecoder d;
        ASSERT_TRUE(d.LoadFile(file));
        // Seeks go out of order and once before the start: -1 is expected to land at 0.
        for (const int64_t at : {int64_t{2500000}, int64_t{1200000}, int64_t{3100000}, int64_t{-1}}) {
            ASSERT_TRUE(d.Seek(at)) << file << ": " << d.LastErrMsg();
            ASSERT_TRUE(d.DecodeAudio()) << d.LastErrMsg();
            // The block after a seek starts within 30 ms of the time asked for.
            EXPECT_NEAR(double(d.WaveInfo().PTS), double(std::max<int64_t>(at, 0)), 30000) << file << " " << at;
            std::vector<uint8_t> bytes(d.WaveInfo().Buffer, d.WaveInfo().Buffer + d.WaveInfo().Size);
            uint8_t buffer[4096];
            // About 0.3 s of stereo S16: 44100 * 4 * 3 / 10 = 52920 bytes.
            while (bytes.size() < 44100 * 4 * 3 / 10) {
                const int n = d.ReadAudio(buffer, sizeof buffer);
                ASSERT_GT(n, 0);
                bytes.insert(bytes.end(), buffer, buffer + n);
            }
            // Each whole second raises the pitch by 440 Hz: a seek to 2.5 s expects 440 * 3 = 1320
            // Hz, and -1 expects 440 Hz.
            const double expected = 440.0 * (1 + std::max<int64_t>(at, 0) / 1000000);
            // An MP3 decoder needs a few frames after a seek before its sound is whole.
            EXPECT_NEAR(Measure(Channel(bytes, AV_SAMPLE_FMT_S16, 2, 0), 44100, 0.1, 0.28).Frequency, expected, 3)
                << file << " " << at;
        }
    }
}

TEST_F(TAudioTest, StreamsAreChosenByKindAndIndex) {
    const std::string two = test::MakeMedia("dec_a_two.mkv",
                                            "-f lavfi -i sine=frequency=440:duration=2:sample_rate=44100 "
                                            "-f lavfi -i sine=frequency=880:duration=2:sample_rate=44100 "
                                            "-map 0 -map 1 -c:a flac -ac 2");
    TFFDecoder d;
    ASSERT_TRUE(d.LoadFile(two));
    const struct {
        int Index;
        const char* Message;
    } refusals[] = {{2, "stream index #2 is invalid."}, {77, "stream index #77 is invalid."}};
    for (const auto& r : refusals) {
        EXPECT_FALSE(d.DecodeAudio(r.Index));
        EXPECT_EQ(d.LastErrMsg(), r.Message);
        // A refused index makes ReadAudio return -1 even without a buffer.
        EXPECT_EQ(d.ReadAudio(nullptr, 10, r.Index), -1);
    }
    std::vector<uint8_t> second;
    uint8_t buffer[4096];
    // One second of stream 1: 44100 frames of 4 bytes.
    while (second.size() < 44100 * 4) {
        const int n = d.ReadAudio(buffer, sizeof buffer, 1);
        ASSERT_GT(n, 0) << d.LastErrMsg();
        second.insert(second.end(), buffer, buffer + n);
    }
    EXPECT_EQ(d.WaveInfo().StreamIndex, 1);
    // 880 Hz confirms the samples came from the second input.
    EXPECT_NEAR(Measure(Channel(second, AV_SAMPLE_FMT_S16, 2, 0), 44100, 0.1, 0.9).Frequency, 880, 0.5);
    // The stream used last, until another is asked for.
    ASSERT_TRUE(d.DecodeAudio());
    EXPECT_EQ(d.WaveInfo().StreamIndex, 1);
    // Naming index 0 switches back to the first stream.
    ASSERT_GT(d.ReadAudio(buffer, 10, 0), 0);
    EXPECT_EQ(d.WaveInfo().StreamIndex, 0);

    const std::string video =
        test::NumberedFrames("dec_frames_ffv1.mkv", "-c:v ffv1 -g 1");
    // The same decoder is loaded with a file that has pictures and no sound.
    ASSERT_TRUE(d.LoadFile(video));
    EXPECT_FALSE(d.DecodeAudio());
    EXPECT_EQ(d.LastErrMsg(), "no audio stream.");
    // Stream 0 of that file is video, refused with its own message.
    EXPECT_FALSE(d.DecodeAudio(0));
    EXPECT_EQ(d.LastErrMsg(), "stream #0 is not audio stream.");
}

TEST_F(TAudioTest, PicturesAndSoundOfOneFileInTurn) {
    const std::string both = test::MakeMedia(
        "dec_a_both.mkv", "-f lavfi -i \"color=c=black:s=64x48:r=25:d=2,format=yuv420p,geq=lum='16+2*N':cb=128:cr=128\" "
                          "-f lavfi -i sine=frequency=440:duration=2:sample_rate=48000 -c:v ffv1 -g 1 -c:a flac");
    TFFDecoder d;
    ASSERT_TRUE(d.LoadFile(both));
    int pictures = 0;
    int64_t bytes = 0;
    for (;;) {
        // Pictures and sound are asked for in turn from the one file.
        const bool picture = d.Decode();
        const bool sound = d.DecodeAudio();
        pictures += picture;
        if (sound) bytes += d.WaveInfo().Size;
        // The loop ends only when neither kind yields anything more.
        if (!picture && !sound) break;
    }
    EXPECT_TRUE(d.Eof());
    // Each kind skips the other's packets: what one took, the other does not see.
    EXPECT_GT(pictures, 10);
    // At 25 pictures a second for 2 s there are 50 pictures; more than 10 shows the pictures were
    // not lost to the audio reads.
    EXPECT_GT(bytes, 0);
}

TEST_F(TAudioTest, UnusableInputAndSettingsEndWithAReason) {
    const std::string mono = Wave("dec_a_mono44.wav", 440, 2, 44100, 1);
    TFFDecoder d;
    ASSERT_TRUE(d.LoadFile(mono));
    // A count of zero channels is refused when the converter is set up, and the message gives both
    // forms.
    d.SetDesireAudioChannels(0);
    EXPECT_FALSE(d.DecodeAudio());
    EXPECT_EQ(d.LastErrMsg(), "Can not resample 1 channels @ 44100 Hz to 0 channels @ 44100 Hz");
    d.SetDesireAudioChannels(2);
    // An unknown sample format is refused with its own message.
    d.SetDesireAudioSampleFormat(AV_SAMPLE_FMT_NONE);
    EXPECT_FALSE(d.DecodeAudio());
    EXPECT_EQ(d.LastErrMsg(), "Cannot convert s16 sample format to unknown sample format");
    d.SetDesireAudioSampleFormat(AV_SAMPLE_FMT_S16);
    // Valid settings again make the same decoder go on decoding.
    EXPECT_TRUE(d.DecodeAudio()) << d.LastErrMsg();

    // Damaged files: garbage in the middle, and cut short. Reading ends, with the end
    // reached or a reason, and never crashes.
    const std::string mp3 = test::MakeWith("dec_a_lame.mp3", "lame --quiet -b 192 " + Q(mono) + " %out");
    const std::string flac = test::MakeWith("dec_a_flac.flac", "flac --silent -o %out " + Q(mono));
    // Three damaged files: 6000 random bytes written at offset 9000 of an MP3, a FLAC cut to 30000
    // bytes, and 3000 random bytes written at offset 20000 of a FLAC.
    const std::string damaged[] = {
        test::MakeWith("dec_a_garbage.mp3", "cp " + Q(mp3) + " %out && head -c 6000 /dev/urandom | "
                                            "dd of=%out bs=1 seek=9000 conv=notrunc status=none"),
        test::MakeWith("dec_a_cut.flac", "head -c 30000 " + Q(flac) + " > %out"),
        test::MakeWith("dec_a_garbage.flac", "cp " + Q(flac) + " %out && head -c 3000 /dev/urandom | "
                                             "dd of=%out bs=1 seek=20000 conv=notrunc status=none"),
    };
    for (const std::string& file : damaged) {
        TFFDecoder broken;
        // A file the decoder refuses to open has nothing to read and is skipped.
        if (!broken.LoadFile(file)) continue;
        const std::vector<uint8_t> bytes = ReadToEnd(broken);
        // Whether reading stopped at the end or on an error, LastErrMsg has something to say.
        EXPECT_FALSE(broken.LastErrMsg().empty()) << file;
        // A read that reached the end must have decoded some sound before the damage.
        if (broken.Eof()) {
            EXPECT_GT(bytes.size(), 0u) << file;
        }
    }
}
