// One file's audio encoded on several cores by the encoder component: for each codec
// whose chunks are joined, the joined stream against the same conversion on one core.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "AudioCheck.h"
#include "Fixtures.h"
#include "JoinedAudio.h"
#include "LogLines.h"
#include "media/base/FFLoad.h"
#include "media/base/Threads.h"
#include "media/transcode/FFEncode.h"

using namespace vt;

namespace {

std::string Bytes(const std::string& AFile) {
    std::ifstream f(AFile, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

struct TChunkedAudioTest : ::testing::Test {
    std::string Dir;
    void SetUp() override {
        ASSERT_TRUE(FFLoader().Load(MediaLibraries)) << TFFLoader::LastErrMsg();
        Dir = test::MakeTempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }

    // Converts the inputs (a task each) on two cores, in chunks of four seconds unless
    // ASplit is off; returns the run's log.
    std::vector<std::string> Convert(const std::vector<std::pair<std::string, std::string>>& AJobs,
                                     const test::TJoinedCodec& ACodec, bool ASplit,
                                     const std::function<void(TFFEncoder&)>& ADuring = nullptr) {
        test::TLogLines log;
        TEvent done;
        std::vector<std::string> failures;
        std::mutex lock;
        TFFEncoder e;
        e.SetOnTerminate([&](TCustomEncoder*, const TTerminateInfo& AInfo) {
            std::lock_guard<std::mutex> g(lock);
            if (AInfo.TaskIndex < 0) return done.Set();
            if (!AInfo.Finished) failures.push_back(AInfo.ExceptionMsg + AInfo.StopNote);
        });
        e.SetSplitLongFiles(ASplit);
        e.SetChunkSeconds(4);
        e.SetProgressInterval(100);
        for (const auto& [input, output] : AJobs) {
            const int task = e.AddTask(input);
            EXPECT_GE(task, 0) << e.LastErrMsg();
            EXPECT_TRUE(e.SetOutputFile(task, output,
                                        std::string("acodec=") + ACodec.Name + "\nar=" + std::to_string(ACodec.Rate)))
                << e.LastErrMsg();
        }
        e.Start(2);
        if (ADuring) ADuring(e);
        EXPECT_TRUE(WaitServicing(done, std::chrono::seconds(120)));
        std::lock_guard<std::mutex> g(lock);
        if (!ADuring && !failures.empty()) ADD_FAILURE() << failures.front();
        std::lock_guard<std::mutex> g2(log.Lock);
        return log.Lines;
    }
};

std::string ChunkLine(const std::vector<std::string>& ALog) {
    for (const std::string& l : ALog)
        if (l.find("Audio encoded in") != std::string::npos) return l;
    return "";
}

// Two tones, steady for 12 seconds.
std::string SteadySound(int ARate) {
    const std::string rate = std::to_string(ARate);
    return test::MakeWith("steady_" + rate + ".wav", "sox -n -r " + rate + " -c 2 -b 16 %out synth 12 sine 440 sine 660 vol 0.5");
}

int Chunks(const std::string& ALine) {
    int n = 0;
    const size_t at = ALine.find("Audio encoded in ");
    return at != std::string::npos && sscanf(ALine.c_str() + at, "Audio encoded in %d", &n) == 1 ? n : 0;
}

}  // namespace

// Each codec's stream from chunks passes its validator and decodes cleanly, is as long
// as the one-core stream, keeps a steady tone without a dip at the joints, and sounds
// as the one-core stream does. FLAC's frames stand alone: its file is the same, byte
// for byte, STREAMINFO (with the MD5 of the whole) included.
TEST_F(TChunkedAudioTest, EveryJoinedCodecMatchesItsOneCoreOutput) {
    for (const test::TJoinedCodec& codec : test::JoinedCodecs()) {
        SCOPED_TRACE(codec.Name);
        const std::string base = Dir + codec.Name;
        const std::string busy = test::MakeBusySound(codec.Rate), tone = SteadySound(codec.Rate);
        // One task at a time, so each has a core to spare.
        for (const std::string& in : {busy, tone}) {
            const std::string stem = base + (in == busy ? "-busy" : "-tone");
            const std::vector<std::string> split = Convert({{in, stem + "-split" + codec.Ext}}, codec, true);
            Convert({{in, stem + "-one" + codec.Ext}}, codec, false);
            // 12 s in chunks of about 4 s (fewer where one encoder went on alone)
            EXPECT_GE(Chunks(ChunkLine(split)), 2) << ChunkLine(split);
        }
        for (const char* what : {"-busy", "-tone"}) {
            SCOPED_TRACE(what);
            const std::string split = base + what + "-split" + codec.Ext, one = base + what + "-one" + codec.Ext;
            EXPECT_EQ(test::ValidatorComplaint(codec, split), "");
            const std::vector<int16_t> a = test::DecodedSamples(one), b = test::DecodedSamples(split);
            ASSERT_GT(a.size(), size_t(codec.Rate) * 11);
            EXPECT_NEAR(double(b.size()), double(a.size()), codec.LengthSlack);
            EXPECT_EQ(test::SoundsTheSame(test::DecodedSamples(std::string(what) == "-busy" ? busy : tone), a, b), "");
            if (std::string(what) == "-tone") {
                EXPECT_GE(test::SmallestWindowRms(b, codec.Rate), 0.9);
            }
            if (std::string(codec.Name) == "flac") {
                EXPECT_TRUE(Bytes(split) == Bytes(one));
            }
        }
    }
}

// Two files on two cores: the first long file starts beside a short one and takes the
// core the short one leaves; with the setting off, nothing is split.
TEST_F(TChunkedAudioTest, TheLastFileOfARunTakesTheCoresTheOthersLeave) {
    const test::TJoinedCodec& mp3 = test::JoinedCodec("libmp3lame");
    const std::string longer = test::MakeBusySound(mp3.Rate);
    const std::string shorter = test::MakeTone("chunk_short.wav", 1000, 1, 44100, 2, "-c:a pcm_s16le");
    const std::vector<std::string> log =
        Convert({{longer, Dir + "long.mp3"}, {shorter, Dir + "short.mp3"}}, mp3, true);
    const std::string line = ChunkLine(log);
    ASSERT_NE(line, "");
    EXPECT_EQ(line.find(" 0 of them on other cores"), std::string::npos) << line;
    EXPECT_EQ(test::ValidatorComplaint(mp3, Dir + "long.mp3"), "");
    EXPECT_EQ(ChunkLine(Convert({{longer, Dir + "long-one.mp3"}}, mp3, false)), "");
}

// A Vorbis encoder places its long blocks by where it started: through a steady sound
// two chunks' encoders never share a boundary. The chunk before goes on alone then,
// and the stream is whole and clean: alone on two cores, and two at once, where a
// chunk may still wait for a core when it happens.
TEST_F(TChunkedAudioTest, ChunksWithNoJointGoOnWithOneEncoder) {
    const test::TJoinedCodec& vorbis = test::JoinedCodec("libvorbis");
    const std::string tone = SteadySound(44100);
    const std::string line = ChunkLine(Convert({{tone, Dir + "steady.ogg"}}, vorbis, true));
    ASSERT_NE(line.find("one encoder went on alone"), std::string::npos) << line;
    Convert({{tone, Dir + "steady1.ogg"}, {test::MakeBusySound(44100), Dir + "busy.ogg"}}, vorbis, true);
    for (const char* name : {"steady.ogg", "steady1.ogg", "busy.ogg"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(test::ValidatorComplaint(vorbis, Dir + name), "");
        const std::vector<int16_t> b = test::DecodedSamples(Dir + name);
        EXPECT_EQ(b.size(), size_t(12 * 44100));
        if (std::string(name) != "busy.ogg") {
            EXPECT_GE(test::SmallestWindowRms(b, 44100), 0.9);
        }
    }
}

// Stopped while its chunks are being encoded on both cores: the run ends, the helpers
// with it, and the task says it was stopped, not failed: the part written is kept and
// whole. The stop comes 50 ms after a report of a second written, mostly while the
// run's thread waits for a chunk whose packets it then writes: writes of packets
// already encoded must not fail as interrupted by the stop. (A run that is done first,
// on a fast machine, has nothing to stop; it is checked as whole all the same.)
TEST_F(TChunkedAudioTest, AStopEndsTheChunksUnderWayAndKeepsThePartWritten) {
    const std::string longer = test::MakeWith("chunk_long_48000.wav", "sox -n -r 48000 -c 2 -b 16 %out synth 60 "
                                                                      "pinknoise vol 0.3");
    int stoppedRuns = 0;
    for (const test::TJoinedCodec& codec : test::JoinedCodecs()) {
        SCOPED_TRACE(codec.Name);
        const std::string out = Dir + "stopped" + codec.Ext;
        bool finished = true, failed = true;
        std::string note;
        Convert({{longer, out}}, codec, true, [&](TFFEncoder& e) {
            bool written = false;  // a second of the output
            e.SetOnProgress([&written](TCustomEncoder*, const TProgressInfo* AInfo) {
                written = written || AInfo->CurrentDuration >= 1000000;
            });
            EXPECT_TRUE(WaitServicing([&] { return written || e.Task(0).Terminated(); }, std::chrono::seconds(60)));
            e.SetOnProgress(nullptr);
            WaitServicing([] { return false; }, std::chrono::milliseconds(50));
            e.Stop(true);
            finished = e.Task(0).Finished();
            failed = e.Task(0).FatalException();
            note = e.Task(0).StopNote() + e.Task(0).FatalMessage();
        });
        EXPECT_FALSE(failed) << note;
        if (!finished) {
            ++stoppedRuns;
            EXPECT_EQ(note, "the partial output is kept");
        }
        EXPECT_EQ(test::ValidatorComplaint(codec, out), "");
        const test::TAudioCheck check = test::CheckAudio(out);
        EXPECT_TRUE(check.Ok) << check.Error;
        EXPECT_GT(check.Duration, 0.5);
    }
    // The slowest codecs take far longer than the wait: some runs were stopped.
    EXPECT_GT(stoppedRuns, 0);
}

// AAC and PCM stay on one encoder: nothing is split, with cores to spare.
TEST_F(TChunkedAudioTest, CodecsThatAreNotJoinedStayOnOneCore) {
    const std::string busy = test::MakeBusySound(44100);
    for (const char* name : {"aac", "pcm_s16le"}) {
        SCOPED_TRACE(name);
        const test::TJoinedCodec codec{name, ".mka", 44100, "", 0};
        const std::string out = Dir + name + ".mka";
        EXPECT_EQ(ChunkLine(Convert({{busy, out}}, codec, true)), "");
        EXPECT_TRUE(test::CheckAudio(out).Ok);
    }
}
