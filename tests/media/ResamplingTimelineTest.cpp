// Resampling and timelines, checked against tools no one here wrote: the passband by
// sox's filters, lengths and trims against the ffmpeg command line on the same job, and
// the streams by opusinfo, ogginfo, mp3val and flac. Sources come from other encoders.
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>

#include "AudioCheck.h"
#include "Fixtures.h"
#include "media/base/FFLoad.h"
#include "media/transcode/FFmpeg.h"

using namespace vt;
namespace fs = std::filesystem;

namespace {

std::string Q(const std::string& AText) { return test::ShellQuote(AText); }

struct TResamplingTest : ::testing::Test {
    std::string Dir;
    void SetUp() override {
        ASSERT_TRUE(FFLoader().Load(MediaLibraries)) << TFFLoader::LastErrMsg();
        Dir = test::MakeTempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
};

struct TJob {
    std::string Codec;
    int Rate = 0;
    int64_t Start = 0, Length = INT64_MAX;  // microseconds
};

// Converts AIn to AOut with the transcoder: "" or the failure.
std::string Convert(const std::string& AIn, const std::string& AOut, const TJob& AJob) {
    TFFmpeg t(1);
    t.Options().Timing.start_time = AJob.Start;
    if (!t.OpenInputFile(AIn)) return t.LastErrMsg();
    t.Options().Audio.codec_name = AJob.Codec;
    t.Options().Audio.sample_rate = AJob.Rate;
    t.Options().Timing.recording_time = AJob.Length;
    if (t.OpenOutputFile(AOut) != 1) return t.LastErrMsg();
    if (!t.StartConvert(false)) return t.LastErrMsg();
    return t.FatalException() ? t.FatalMessage() : "";
}

// The same job on the ffmpeg command line.
void ConvertWithFfmpeg(const std::string& AIn, const std::string& AOut, const TJob& AJob) {
    std::string cut;
    if (AJob.Start) cut += " -ss " + std::to_string(AJob.Start / 1e6);
    if (AJob.Length != INT64_MAX) cut += " -t " + std::to_string(AJob.Length / 1e6);
    ASSERT_EQ(test::Run("ffmpeg -nostdin -v error -y" + cut + " -i " + Q(AIn) + " -map 0:a:0 -c:a " + AJob.Codec +
                        " -ar " + std::to_string(AJob.Rate) + " " + Q(AOut)),
              0);
}

// The level (dB) of a band of a file, through sox's sinc band-pass.
double BandLevel(const std::string& AFile, const std::string& ABand) {
    const std::string text = test::Capture("sox " + Q(AFile) + " -n sinc " + ABand + " stats 2>&1");
    const size_t at = text.find("RMS lev dB");
    return at == std::string::npos ? NAN : std::atof(text.c_str() + at + 10);
}

size_t PeakAt(const std::vector<int16_t>& ASamples) {
    size_t at = 0;
    for (size_t i = 0; i < ASamples.size(); ++i)
        if (std::abs(ASamples[i]) > std::abs(ASamples[at])) at = i;
    return at;
}

// Sources from other encoders than ffmpeg, at the common rates.
std::string Tone(int ARate) {
    return test::MakeWith("rs_tone_" + std::to_string(ARate) + ".wav",
                          "sox -R -n -r " + std::to_string(ARate) + " -c 2 -b 16 %out synth 2.3 sine 440 vol 0.5");
}
// Clicks make the Vorbis encoder switch block sizes; the Ogg demuxer then estimates packet
// timestamps that run ahead of the samples for a packet (448 samples at 44.1 kHz).
std::string ClickingVorbis() {
    const std::string wav = test::MakeMedia(
        "rs_clicks.wav", "-f lavfi -i \"aevalsrc=0.3*sin(2*PI*440*t)+if(lt(mod(t\\,0.25)\\,0.002)\\,"
                         "0.6*sin(2*PI*3000*t)\\,0):s=44100:d=2.5\" -ac 2 -c:a pcm_s16le");
    return test::MakeWith("rs_clicks.ogg", "oggenc --quiet -o %out " + Q(wav));
}
// A click at exactly 1.5 s, at 48 kHz.
std::string ClickAt1_5s() {
    return test::MakeMedia("rs_click48.wav", "-f lavfi -i \"aevalsrc=if(eq(n\\,72000)\\,0.9\\,0):s=48000:d=3\" "
                                             "-c:a pcm_s16le");
}

}  // namespace

// White noise through the resampler: the bands up to 19.5 kHz keep their level against
// 1-5 kHz (the filter the converter once had lost 7 dB at 18 kHz).
TEST_F(TResamplingTest, ThePassbandStaysFlatTo19500Hz) {
    for (const auto& [from, to] : {std::pair{48000, 44100}, std::pair{44100, 48000}}) {
        SCOPED_TRACE(std::to_string(from) + " to " + std::to_string(to));
        const std::string noise = test::MakeWith("rs_noise_" + std::to_string(from) + ".wav",
                                                 "sox -R -n -r " + std::to_string(from) +
                                                     " -c 1 -b 16 %out synth 8 whitenoise vol 0.5");
        const std::string out = Dir + "noise_" + std::to_string(to) + ".wav";
        ASSERT_EQ(Convert(noise, out, {"pcm_s16le", to}), "");
        const double inRef = BandLevel(noise, "1000-5000"), outRef = BandLevel(out, "1000-5000");
        for (const char* band : {"15000-16000", "17000-18000", "18500-19500", "19000-19500"}) {
            const double loss = (BandLevel(noise, band) - inRef) - (BandLevel(out, band) - outRef);
            EXPECT_NEAR(loss, 0, 0.5) << band << " Hz";
        }
    }
}

// Every output is as long as the source, to the sample: ceil(samples × new rate / rate);
// AAC within its frame. The ffmpeg command line gives the same, but for a sample where
// its resampler's end falls short and for the Vorbis source with short blocks, whose
// Vorbis output it makes 448 samples short. The validators find nothing.
TEST_F(TResamplingTest, LengthsFollowTheSourceToTheSampleAndTheStreamsAreValid) {
    const std::string tone48 = Tone(48000), tone44 = Tone(44100);
    const struct {
        const char* Name;
        std::string File;
    } sources[] = {
        {"oggenc 48 kHz", test::MakeWith("rs_oggenc48.ogg", "oggenc --quiet -o %out " + Q(tone48))},
        {"flac 48 kHz", test::MakeWith("rs_flac48.flac", "flac --silent -o %out " + Q(tone48))},
        {"lame 44.1 kHz", test::MakeWith("rs_lame44.mp3", "lame --quiet " + Q(tone44) + " %out")},
        {"opusenc", test::MakeWith("rs_opusenc.opus", "opusenc --quiet " + Q(tone44) + " %out")},
        {"sox 22.05 kHz", Tone(22050)},
        {"oggenc 44.1 kHz with short blocks", ClickingVorbis()},
    };
    const struct {
        const char* Ext;
        TJob Job;
    } outputs[] = {{".wav", {"pcm_s16le", 44100}}, {".flac", {"flac", 44100}},      {".ogg", {"libvorbis", 44100}},
                   {".mp3", {"libmp3lame", 44100}}, {".opus", {"libopus", 48000}}, {".m4a", {"aac", 44100}}};
    for (const auto& s : sources) {
        const test::TAudioCheck in = test::CheckAudio(s.File);
        ASSERT_TRUE(in.Ok) << s.Name << ": " << in.Error;
        const int64_t samples = int64_t(test::DecodedSamples(s.File).size());
        for (const auto& o : outputs) {
            SCOPED_TRACE(std::string(s.Name) + " to " + o.Ext);
            const std::string out = Dir + "ours" + o.Ext;
            ASSERT_EQ(Convert(s.File, out, o.Job), "");
            const int64_t want = (samples * o.Job.Rate + in.SampleRate - 1) / in.SampleRate;
            const int64_t got = int64_t(test::DecodedSamples(out).size());
            const std::string ext = o.Ext;
            if (ext == ".m4a") {
                EXPECT_NEAR(double(got), double(want), 1024);
                // The edit list hides exactly the encoder's priming samples.
                EXPECT_EQ(std::atoi(test::Capture("ffprobe -v error -select_streams a -show_entries packet=pts "
                                                  "-of csv=p=0 " + Q(out) + " | head -1").c_str()),
                          -1024);
            } else {
                EXPECT_EQ(got, want);
            }
            if (ext == ".opus") {
                const std::string report = test::Capture("opusinfo " + Q(out) + " 2>&1");
                EXPECT_EQ(report.find("WARNING"), std::string::npos) << report;
                EXPECT_EQ(report.find("negative"), std::string::npos) << report;
            } else if (ext == ".ogg") {
                const std::string report = test::Capture("ogginfo " + Q(out) + " 2>&1");
                EXPECT_EQ(report.find("WARNING"), std::string::npos) << report;
            } else if (ext == ".mp3") {
                const std::string report = test::Capture("mp3val " + Q(out) + " 2>&1");
                EXPECT_EQ(report.find("WARNING"), std::string::npos) << report;
            } else if (ext == ".flac") {
                EXPECT_EQ(test::Run("flac --silent -t " + Q(out)), 0);
            }
        }
    }
}

// A cut after resampling starts and ends where it should: a click at 1.5 s lands 0.5 s
// into a cut from 1 s, on the sample where the ffmpeg command line puts it.
TEST_F(TResamplingTest, CutsAreExactAfterResampling) {
    const std::string click = ClickAt1_5s();
    const std::string sources[] = {test::MakeWith("rs_click48.flac", "flac --silent -o %out " + Q(click)),
                                   test::MakeWith("rs_click48.ogg", "oggenc --quiet -q 8 -o %out " + Q(click))};
    const struct {
        const char* Ext;
        TJob Job;
    } outputs[] = {{".wav", {"pcm_s16le", 44100, 1000000, 1500000}}, {".opus", {"libopus", 48000, 700000, 1300000}}};
    for (const std::string& source : sources)
        for (const auto& o : outputs) {
            SCOPED_TRACE(fs::path(source).filename().string() + " to " + o.Ext);
            const std::string out = Dir + "cut" + o.Ext, theirs = Dir + "cut_ffmpeg" + o.Ext;
            ASSERT_EQ(Convert(source, out, o.Job), "");
            ConvertWithFfmpeg(source, theirs, o.Job);
            const std::vector<int16_t> ours = test::DecodedSamples(out), ffmpeg = test::DecodedSamples(theirs);
            EXPECT_EQ(int64_t(ours.size()), o.Job.Length * o.Job.Rate / 1000000);
            EXPECT_NEAR(double(PeakAt(ours)), double(PeakAt(ffmpeg)), 1);
            EXPECT_NEAR(double(PeakAt(ours)), (1.5 - o.Job.Start / 1e6) * o.Job.Rate, 150);  // Vorbis smears a click
        }
}

// A real gap in the input's timestamps stays in the output, so what follows keeps its
// time (a picture beside it would otherwise run ahead).
TEST_F(TResamplingTest, AGapInTheInputStaysInTheTimeline) {
    const std::string gap = test::MakeMedia(
        "rs_gap.mka", "-f lavfi -i sine=f=440:r=44100:d=2 -af \"asetpts=PTS+gte(T\\,1)*0.5/TB\" -c:a flac");
    const std::string out = Dir + "gap.mka";
    ASSERT_EQ(Convert(gap, out, {"flac", 48000}), "");
    const std::string times =
        test::Capture("ffprobe -v error -select_streams a -show_entries packet=pts_time,duration_time -of csv=p=0 " +
                      Q(out));
    double end = 0, largest = 0;
    for (size_t at = 0; at < times.size();) {
        const size_t eol = times.find('\n', at);
        const std::string line = times.substr(at, eol - at);
        at = eol == std::string::npos ? times.size() : eol + 1;
        const size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        const double pts = std::atof(line.c_str()), duration = std::atof(line.c_str() + comma + 1);
        if (end > 0) largest = std::max(largest, pts - end);
        end = pts + duration;
    }
    EXPECT_NEAR(largest, 0.5, 0.03);
    EXPECT_NEAR(end, 2.5, 0.03);
}
