// The transcoder at the edges of a user's files: stops, read errors, damaged streams
// nobody converts, outputs that got nothing, long names and what killed runs left.
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AudioCheck.h"
#include "Fixtures.h"
#include "media/base/FFLoad.h"
#include "media/base/OutputFiles.h"
#include "media/play/libsdl.h"
#include "media/transcode/FFmpeg.h"

using namespace vt;
namespace fs = std::filesystem;

namespace {

struct TOutputSafetyTest : ::testing::Test {
    std::string Dir;
    void SetUp() override {
        ASSERT_TRUE(FFLoader().Load(MediaLibraries)) << TFFLoader::LastErrMsg();
        Dir = test::MakeTempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
};

std::string FileText(const std::string& APath) {
    std::ifstream f(APath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void WriteText(const std::string& APath, const std::string& AText) { std::ofstream(APath, std::ios::binary) << AText; }

// Files a run left in a folder under a temporary name.
int PartFiles(const std::string& ADir) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(ADir)) n += e.path().filename().string().find(".part-") != std::string::npos;
    return n;
}

// Runs a Vorbis conversion of a long tone on a worker and stops it once some of the
// output is written.
struct TStoppedRun {
    std::string Note;
    bool Finished = true, Failed = true;
};
TStoppedRun ConvertAndStop(const std::string& AOut) {
    const std::string in = test::MakeTone("long.wav", 1000, 120, 44100, 2, "-c:a pcm_s16le");
    TFFmpeg t(1);
    EXPECT_TRUE(t.OpenInputFile(in));
    t.Options().Audio.codec_name = "libvorbis";
    EXPECT_EQ(t.OpenOutputFile(AOut), 1) << t.LastErrMsg();
    TEvent progressed;
    t.ReportInterval = 0;
    t.FOnProgress = [&](TCustomFFmpeg*, int, int, int, float, float, int64_t size, int64_t, int64_t) {
        if (size > 0) progressed.Set();
    };
    EXPECT_TRUE(t.StartConvert(true));
    EXPECT_TRUE(progressed.WaitFor(std::chrono::seconds(60)));
    t.Stop(true);
    return {t.StopNote(), t.Finished(), t.FatalException()};
}

// Makes an input's reads fail with EIO once ABudget more bytes have been read, as a
// failing disk or a vanished mount does.
struct TFailingReads {
    static inline int (*Original)(void*, uint8_t*, int) = nullptr;
    static inline std::atomic<int64_t> Budget{0};
    static int Read(void* AOpaque, uint8_t* ABuffer, int ASize) {
        if (Budget <= 0) return AVERROR(EIO);
        const int n = Original(AOpaque, ABuffer, ASize);
        if (n > 0) Budget -= n;
        return n;
    }
    static void Install(AVFormatContext* ic, int64_t ABudget) {
        Original = ic->pb->read_packet;
        Budget = ABudget;
        ic->pb->read_packet = Read;
    }
};

// The "stco" chunk offsets of the first video track of an MP4, pointed past the end of
// the file from the second chunk on.
bool DamageVideoChunkTable(std::string& AMp4) {
    auto be32 = [&](size_t at) {
        return uint32_t(uint8_t(AMp4[at])) << 24 | uint32_t(uint8_t(AMp4[at + 1])) << 16 |
               uint32_t(uint8_t(AMp4[at + 2])) << 8 | uint32_t(uint8_t(AMp4[at + 3]));
    };
    // Finds a child box of a type within [begin, end): its payload's start and end.
    auto child = [&](size_t begin, size_t end, const char* type, size_t& AStart, size_t& AEnd, size_t from = 0) {
        for (size_t at = std::max(begin, from); at + 8 <= end;) {
            const uint32_t size = be32(at);
            if (size < 8 || at + size > end) return false;
            if (std::memcmp(&AMp4[at + 4], type, 4) == 0) {
                AStart = at + 8;
                AEnd = at + size;
                return true;
            }
            at += size;
        }
        return false;
    };
    size_t ms, me, ts, te;
    if (!child(0, AMp4.size(), "moov", ms, me)) return false;
    for (size_t from = ms; child(ms, me, "trak", ts, te, from); from = te) {
        size_t ds, de, hs, he, ns, ne, ss, se, cs, ce;
        if (!child(ts, te, "mdia", ds, de) || !child(ds, de, "hdlr", hs, he)) continue;
        if (AMp4.compare(hs + 8, 4, "vide") != 0) continue;
        if (!child(ds, de, "minf", ns, ne) || !child(ns, ne, "stbl", ss, se) || !child(ss, se, "stco", cs, ce))
            return false;
        const uint32_t count = be32(cs + 4);
        for (uint32_t i = 1; i < count; ++i) {
            const size_t at = cs + 8 + 4 * size_t(i);
            AMp4[at] = char(0x7f);  // some 2 GB on: past the end of any test file
        }
        return count > 1;
    }
    return false;
}

}  // namespace

TEST_F(TOutputSafetyTest, AStopKeepsTheFileThatWasThereAndKeepsAPartialOneOnlyWhereNoneWas) {
    {
        SCOPED_TRACE("a file was there");
        const std::string out = Dir + "existing.ogg";
        WriteText(out, "an earlier conversion");
        const TStoppedRun r = ConvertAndStop(out);
        EXPECT_FALSE(r.Finished);
        EXPECT_FALSE(r.Failed);
        EXPECT_EQ(r.Note, "the file that was there is kept and the partial output removed");
        EXPECT_EQ(FileText(out), "an earlier conversion");
    }
    {
        SCOPED_TRACE("no file was there");
        const std::string out = Dir + "new.ogg";
        const TStoppedRun r = ConvertAndStop(out);
        EXPECT_EQ(r.Note, "the partial output is kept");
        const test::TAudioCheck o = test::CheckAudio(out);
        ASSERT_TRUE(o.Ok) << o.Error;
        EXPECT_GT(o.Duration, 0.0);
        EXPECT_LT(o.Duration, 119.0);
    }
    EXPECT_EQ(PartFiles(Dir), 0);
}

// A stop that comes as a packet is written (the packets of chunks already encoded are
// written after it, in a burst) does not cut that write short: the run ends as stopped,
// not failed, and the part converted is kept whole.
TEST_F(TOutputSafetyTest, AStopDuringAWriteEndsTheRunAsStoppedNotFailed) {
    const std::string in = test::MakeTone("write_stop.wav", 1000, 30, 44100, 2, "-c:a pcm_s16le");
    const std::string out = Dir + "stopped.wav";
    TFFmpeg t(1);
    ASSERT_TRUE(t.OpenInputFile(in)) << t.LastErrMsg();
    t.Options().Audio.codec_name = "pcm_s16le";
    ASSERT_EQ(t.OpenOutputFile(out), 1) << t.LastErrMsg();
    // On the run's thread, with a decoded frame whose packet (the same samples) fills the
    // output's buffer, once some of the file is on disk: the stop comes just before the
    // write that empties the buffer into the file.
    bool stopped = false;
    t.FOnAudioHook = [&](TCustomFFmpeg*, int64_t, uint8_t* const*, int ASize, int, int, AVSampleFormat) {
        const AVIOContext* pb = t.OutputFile(0)->pb;
        if (stopped || !pb || pb->pos == 0 || pb->buf_end - pb->buf_ptr > ASize) return;
        t.Stop(false);
        stopped = true;
    };
    TEvent ended;
    t.FOnTerminate = [&ended](TCustomFFmpeg*) { ended.Set(); };
    ASSERT_TRUE(t.StartConvert(true));  // on a worker, whose stop interrupts what may wait
    ASSERT_TRUE(ended.WaitFor(std::chrono::seconds(60)));
    t.Stop(true);  // joins the thread
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(t.Finished());
    EXPECT_FALSE(t.FatalException()) << t.FatalMessage();
    EXPECT_EQ(t.StopNote(), "the partial output is kept");
    const test::TAudioCheck o = test::CheckAudio(out);
    ASSERT_TRUE(o.Ok) << o.Error;
    EXPECT_GT(o.Duration, 0.0);
    EXPECT_LT(o.Duration, 29.0);
    EXPECT_EQ(PartFiles(Dir), 0);
}

TEST_F(TOutputSafetyTest, AReadErrorFailsTheTaskAndTheFileThatWasThereStays) {
    const std::string in = test::MakeTone("read_error_src.wav", 440, 60, 44100, 2, "-c:a pcm_s16le");  // 10 MB
    const std::string out = Dir + "earlier.flac";
    WriteText(out, "an earlier conversion");
    TFFmpeg t(1);
    t.FOnBeforeFindStreamInfo = [](TCustomFFmpeg*, AVFormatContext* ic) { TFailingReads::Install(ic, 2 << 20); };
    ASSERT_TRUE(t.OpenInputFile(in)) << t.LastErrMsg();
    ASSERT_EQ(t.OpenOutputFile(out), 1) << t.LastErrMsg();
    ASSERT_TRUE(t.StartConvert(false));
    EXPECT_TRUE(t.FatalException());
    EXPECT_FALSE(t.Finished());
    EXPECT_EQ(t.FatalMessage(), "Could not read " + in + ": I/O error");
    EXPECT_EQ(FileText(out), "an earlier conversion");
    EXPECT_EQ(PartFiles(Dir), 0);
}

TEST_F(TOutputSafetyTest, DamageInAStreamNobodyConvertsDoesNotEndTheAudio) {
    const std::string mp4 = test::MakeMedia(
        "av_for_damage.mp4",
        "-f lavfi -i testsrc=size=160x120:rate=25:duration=3 -f lavfi -i sine=frequency=1000:duration=3 "
        "-c:v mpeg4 -c:a aac -shortest");
    std::string bytes = FileText(mp4);
    ASSERT_TRUE(DamageVideoChunkTable(bytes));
    const std::string damaged = Dir + "damaged_video.mp4";
    WriteText(damaged, bytes);
    TFFmpeg t(1);
    // As a task does: the input opened first, the output's options after.
    ASSERT_TRUE(t.OpenInputFile(damaged)) << t.LastErrMsg();
    t.Options().Video.disable = true;
    ASSERT_EQ(t.OpenOutputFile(Dir + "sound.flac"), 1) << t.LastErrMsg();
    ASSERT_TRUE(t.StartConvert(false));
    ASSERT_FALSE(t.FatalException()) << t.FatalMessage();
    const test::TAudioCheck o = test::CheckAudio(Dir + "sound.flac");
    ASSERT_TRUE(o.Ok) << o.Error;
    EXPECT_NEAR(o.Duration, 3.0, 0.05);
    EXPECT_NEAR(o.Frequency, 1000, 5);
}

TEST_F(TOutputSafetyTest, AnOutputThatGotNothingFailsWithItsReason) {
    const std::string in = test::MakeTone("short_for_start.wav", 440, 2, 44100, 2, "-c:a pcm_s16le");
    // Resampled too (Opus takes 48 kHz only): what the resampler gives at its end lies
    // before the start as well.
    for (const char* ext : {".ogg", ".flac", ".mp3", ".opus", ".wav", ".m4a"}) {
        SCOPED_TRACE(ext);
        const std::string out = Dir + "nothing" + ext;
        TFFmpeg t(1);
        ASSERT_TRUE(t.OpenInputFile(in)) << t.LastErrMsg();
        t.Options().Timing.start_time = 5000000;
        ASSERT_EQ(t.OpenOutputFile(out), 1) << t.LastErrMsg();
        ASSERT_TRUE(t.StartConvert(false));
        EXPECT_TRUE(t.FatalException());
        EXPECT_FALSE(t.Finished());
        EXPECT_EQ(t.FatalMessage(), "Nothing was written to " + out +
                                        ": the start time 00:00:05.000 is past the end of the input (00:00:02.000)");
        EXPECT_FALSE(fs::exists(out));
    }
    EXPECT_EQ(PartFiles(Dir), 0);
}

TEST_F(TOutputSafetyTest, NamesUpToTheFolderLimitAndNamesWithColonsAreFiles) {
    const std::string in = test::MakeTone("name_src.wav", 440, 1, 44100, 2, "-c:a pcm_s16le");
    for (const std::string& name :
         {std::string(251, 'n') + ".ogg", std::string("Live: Song.ogg"), std::string(120, 'a') + "\xc3\xa9" + std::string(129, 'b') + ".ogg"}) {
        SCOPED_TRACE(name.substr(0, 20));
        TFFmpeg t(1);
        ASSERT_TRUE(t.OpenInputFile(in)) << t.LastErrMsg();
        ASSERT_EQ(t.OpenOutputFile(Dir + name), 1) << t.LastErrMsg();
        ASSERT_TRUE(t.StartConvert(false));
        ASSERT_FALSE(t.FatalException()) << t.FatalMessage();
        const test::TAudioCheck o = test::CheckAudio(Dir + name);
        ASSERT_TRUE(o.Ok) << o.Error;
        EXPECT_NEAR(o.Duration, 1.0, 0.01);
    }
    EXPECT_EQ(PartFiles(Dir), 0);
}

TEST_F(TOutputSafetyTest, TheFirstOutputInAFolderRemovesWhatDeadRunsLeftThere) {
    const std::string in = test::MakeTone("leftover_src.wav", 440, 1, 44100, 2, "-c:a pcm_s16le");
    const std::string dead = Dir + ".killed.ogg.part-abc123";
    const std::string live = Dir + ".running.ogg.part-xyz789";
    const std::string other = Dir + ".notes.part-ABC";  // not a name of ours
    WriteText(dead, "half a file");
    WriteText(live, "a file being written");
    WriteText(other, "someone's");
    // A live writer holds the lock on its part file (another open file of this process
    // conflicts with it just as another process's would).
    const int fd = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);

    TFFmpeg t(1);
    ASSERT_TRUE(t.OpenInputFile(in)) << t.LastErrMsg();
    ASSERT_EQ(t.OpenOutputFile(Dir + "next.ogg"), 1) << t.LastErrMsg();
    ASSERT_TRUE(t.StartConvert(false));
    ASSERT_FALSE(t.FatalException()) << t.FatalMessage();
    EXPECT_TRUE(test::CheckAudio(Dir + "next.ogg").Ok);
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_EQ(FileText(live), "a file being written");
    EXPECT_TRUE(fs::exists(other));
    ::close(fd);
}

TEST_F(TOutputSafetyTest, TheSdlCopyFoldersOfDeadProcessesAreRemoved) {
    const std::string dead = Dir + "velotune-sdl-dead01", live = Dir + "velotune-sdl-live01",
                      young = Dir + "velotune-sdl-young1", other = Dir + "velotune-sdl-other-folder";
    for (const std::string& f : {dead, live, young, other}) {
        fs::create_directories(f);
        WriteText(f + "/SDL_0.so", "a copy");
    }
    // A killed process's folder is old and unlocked; a live one's is locked by its owner;
    // one made a moment ago may not be locked yet; the last is not a name of ours.
    for (const std::string& f : {dead, live, other})
        fs::last_write_time(f, fs::file_time_type::clock::now() - std::chrono::hours(1));
    const int held = ::open(live.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    RemoveDeadSdlCopyFolders(Dir);
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(live + "/SDL_0.so"));
    EXPECT_TRUE(fs::exists(young + "/SDL_0.so"));
    EXPECT_TRUE(fs::exists(other + "/SDL_0.so"));
    ::close(held);

    // This process's own folder is locked while it lives.
    const std::string own = SdlCopyFolder();
    ASSERT_FALSE(own.empty());
    const int probe = ::open(own.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);
    ::close(probe);
}
