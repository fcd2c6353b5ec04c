// The player where it used to hang, spin, crash or load a planted file: an input whose
// reads fail partway, calls nested in the waits of Open and of a stream switch, events
// raised while the application changes their handlers, a video that cannot be shown,
// SDL's event queue running full, calls racing the end of a playback, and the private
// SDL copies. Real FFmpeg and SDL throughout ("disk" audio, "dummy" video); a failing
// read is a real EIO from the kernel.
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "media/base/FFLog.h"
#include "media/base/FFUtils.h"
#include "PlayerTestSupport.h"
#include "Watchdog.h"

using namespace vt;
using namespace vt::playertest;

namespace {

// Every line the library log delivers, for the duration of a test.
struct TLogLines {
    std::vector<std::string> Lines;
    TLogLines() {
        DefaultLogger()->SetOnLog([this](TFFBaseComponent*, uint32_t, TLogLevel, const std::string& AMsg) {
            Lines.push_back(AMsg);
        });
    }
    ~TLogLines() { DefaultLogger()->SetOnLog(nullptr); }
    bool Has(const std::string& AText) const {
        return std::any_of(Lines.begin(), Lines.end(),
                           [&](const std::string& l) { return l.find(AText) != std::string::npos; });
    }
};

// Counts the states as they come (the recorder keeps only changes).
struct TStateCount {
    std::atomic<int> Ends{0};
    std::atomic<int> Stops{0};
    void Attach(TCustomPlayer& APlayer) {
        APlayer.OnState = [this](TCustomPlayer*, TPlayState AState) {
            if (AState == psEnd) ++Ends;
            if (AState == psStop) ++Stops;
        };
    }
};

// An input whose bytes come from memory through the kernel: the file is mapped, and the
// player reads the mapping through /proc/self/mem (FFmpeg's "subfile" protocol picks the
// range). Cutting the file short leaves the mapping in place but makes reads of the cut
// part fail with EIO, the way a failing disk does.
class TFailingInput {
public:
    explicit TFailingInput(const std::string& AFile) {
        FFd = ::open(AFile.c_str(), O_RDWR | O_CLOEXEC);
        struct stat st {};
        if (FFd >= 0 && ::fstat(FFd, &st) == 0) FSize = static_cast<size_t>(st.st_size);
        if (FSize) FMap = ::mmap(nullptr, FSize, PROT_READ, MAP_SHARED, FFd, 0);
        if (FMap == MAP_FAILED) FMap = nullptr;
    }
    ~TFailingInput() {
        if (FMap) ::munmap(FMap, FSize);
        if (FFd >= 0) ::close(FFd);
    }
    bool Ok() const { return FMap != nullptr; }
    std::string Url() const {
        const auto start = reinterpret_cast<uintptr_t>(FMap);
        return StrFormat("subfile,,start,%llu,end,%llu,,:/proc/self/mem", static_cast<unsigned long long>(start),
                         static_cast<unsigned long long>(start + FSize));
    }
    // Reads past AFraction of the file fail from now on.
    bool FailFrom(double AFraction) { return ::ftruncate(FFd, static_cast<off_t>(FSize * AFraction)) == 0; }

private:
    int FFd = -1;
    size_t FSize = 0;
    void* FMap = nullptr;
};

// Writes a file into a FIFO from a thread of its own: the first AFirst bytes at once, the
// rest once Release() is called (or nothing more when AFirst is all it may write).
class TFifoWriter {
public:
    TFifoWriter(const std::string& AFifo, const std::string& AFile, size_t AFirst, bool AWaitForReader)
        : FFifo(AFifo) {
        std::ifstream f(AFile, std::ios::binary);
        FBytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        FFirst = std::min(AFirst, FBytes.size());
        FThread = std::thread([this, AWaitForReader] { Run(AWaitForReader); });
    }
    ~TFifoWriter() {
        Release(false);
        {
            std::lock_guard<std::mutex> g(FLock);
            FEnding = true;
        }
        FCond.notify_all();
        FThread.join();
    }
    // Lets the writer go on: with the rest of the file, or closing the FIFO.
    void Release(bool AWriteRest) {
        {
            std::lock_guard<std::mutex> g(FLock);
            if (FReleased) return;
            FReleased = true;
            FWriteRest = AWriteRest;
        }
        FCond.notify_all();
    }

private:
    void Run(bool AWaitForReader) {
        int fd;
        if (AWaitForReader) {
            fd = ::open(FFifo.c_str(), O_WRONLY | O_CLOEXEC);  // blocks until the player opens it
        } else {
            // Only once released. The player's reading thread may not have opened its end
            // yet: a writer's non-blocking open fails until it has, so try again until it
            // has or the test ends (a blocking open could wait for a reader forever).
            std::unique_lock<std::mutex> lk(FLock);
            FCond.wait(lk, [this] { return FReleased; });
            if (!FWriteRest) return;
            while ((fd = ::open(FFifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO &&
                   !FEnding)
                FCond.wait_for(lk, std::chrono::milliseconds(5));
            if (fd >= 0) ::fcntl(fd, F_SETFL, 0);
            FFirst = FBytes.size();
        }
        if (fd < 0) return;
        Write(fd, 0, FFirst);
        {
            std::unique_lock<std::mutex> lk(FLock);
            FCond.wait(lk, [this] { return FReleased; });
        }
        if (FWriteRest) Write(fd, FFirst, FBytes.size());
        ::close(fd);
    }
    void Write(int AFd, size_t AFrom, size_t ATo) {
        while (AFrom < ATo) {
            const ssize_t n = ::write(AFd, FBytes.data() + AFrom, ATo - AFrom);
            if (n <= 0) return;  // the player closed its end
            AFrom += static_cast<size_t>(n);
        }
    }
    std::string FFifo;
    std::vector<char> FBytes;
    size_t FFirst = 0;
    std::mutex FLock;  // guards FReleased, FWriteRest and FEnding
    std::condition_variable FCond;
    bool FReleased = false;
    bool FWriteRest = false;
    bool FEnding = false;  // the test is over: stop waiting for a reader
    std::thread FThread;
};

std::string TwoAudioStreams() {
    return test::MakeMedia("play_two_audio.mkv", "-f lavfi -i sine=frequency=440:duration=20:sample_rate=44100 "
                                                 "-f lavfi -i sine=frequency=880:duration=20:sample_rate=44100 "
                                                 "-map 0 -map 1 -c:a pcm_s16le -ac 2");
}

std::string ShortVideo() {
    return test::MakeMedia("play_video.mkv", "-f lavfi -i testsrc=duration=2:size=160x120:rate=10 -f lavfi -i "
                                             "sine=duration=2 -c:v mpeg4 -c:a pcm_s16le -ac 2");
}

struct TPlayerFaultsTest : TPlayerTest {
    void SetUp() override {
        TPlayerTest::SetUp();
        std::signal(SIGPIPE, SIG_IGN);  // a FIFO whose player went away fails the write instead
    }
};

// ---------------------------------------------------------------------------------

TEST_F(TPlayerFaultsTest, AReadErrorPartwayEndsLikeTheEndAndLaterRequestsAreAnswered) {
    const std::string copy = Dir + "failing.mkv";
    fs::copy_file(TwoAudioStreams(), copy);
    TFailingInput input(copy);
    ASSERT_TRUE(input.Ok());
    TLogLines log;
    test::TWatchdog dog(std::chrono::seconds(240), "a playback whose reads fail");
    TZOZavura player;
    SetUpPlayer(player, {.Recording = TRecording::None});
    player.AllowUrls = true;  // the input is a part of this process's memory, by the subfile protocol
    TStateCount states;
    states.Attach(player);
    ASSERT_TRUE(player.Open(input.Url())) << player.LastErrMsg();
    ASSERT_TRUE(input.FailFrom(0.55));

    // The read error ends the input: what was read plays out, then psEnd.
    ASSERT_TRUE(WaitServicing([&] { return states.Ends.load() > 0; }, 30s)) << ::testing::PrintToString(log.Lines);
    EXPECT_TRUE(log.Has("reach end of file: " + input.Url())) << ::testing::PrintToString(log.Lines);
    EXPECT_EQ(states.Stops.load(), 0) << "the player does not stop by itself";

    // A seek after it is answered and reads again, up to the failing part.
    const int ends = states.Ends.load();
    player.Seek(int64_t{0}, TSeekFlags{}, true);
    EXPECT_FALSE(player.Seeking());
    EXPECT_TRUE(WaitServicing([&] { return states.Ends.load() > ends; }, 30s));

    // So is a stream switch.
    player.SetAudioStreamIndex(1);
    EXPECT_EQ(player.AudioStreamIndex(), 1) << player.LastErrMsg();
    player.Stop(true);
    EXPECT_TRUE(WaitServicing([&] { return states.Stops.load() == 1; }, 30s));
}

// ---------------------------------------------------------------------------------

struct TNestedCase {
    const char* Name;
    bool NestedOpen;   // else a nested Stop
    bool OuterOpens;   // the Open that was waiting succeeds
};

class TNestedInOpenTest : public TPlayerFaultsTest, public ::testing::WithParamInterface<TNestedCase> {};

// Open waits for a FIFO's writer while it services the main thread's calls: what that
// servicing runs calls the player again.
TEST_P(TNestedInOpenTest, ACallNestedInASlowOpenIsSafe) {
    const TNestedCase c = GetParam();
    const std::string fifo = Dir + "slow.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string tone = test::MakeTone("play_tone_1s.wav", 440, 1.0, 44100, 2);
    TLogLines log;
    test::TWatchdog dog(std::chrono::seconds(120), "a call nested in Open");
    {
        TZOZavura player;
        SetUpPlayer(player);
        TFifoWriter writer(fifo, tone, 0, false);
        bool nestedRan = false, nestedResult = false;
        std::string nestedError;
        PostToMainThread([&] {
            nestedRan = true;
            if (c.NestedOpen) {
                nestedResult = player.Open(tone);  // a second Play while the first still opens
                nestedError = player.LastErrMsg();
                writer.Release(true);
            } else {
                player.Stop(true);
            }
        });
        const bool opened = player.Open(fifo);
        EXPECT_TRUE(nestedRan);
        EXPECT_EQ(opened, c.OuterOpens) << player.LastErrMsg();
        if (c.NestedOpen) {
            EXPECT_FALSE(nestedResult);
            EXPECT_EQ(nestedError, "the player is busy.");
            EXPECT_EQ(player.FileName(), fifo);
            EXPECT_TRUE(WaitForState(psStop));
            EXPECT_EQ(Rec.States, (std::vector<TPlayState>{psPlay, psEnd, psStop}));
        } else {
            EXPECT_TRUE(log.Has("connecting/reading canceled")) << ::testing::PrintToString(log.Lines);
            // Nothing was left half open: the next file plays.
            ASSERT_TRUE(player.Open(tone)) << player.LastErrMsg();
            EXPECT_TRUE(WaitForState(psStop));
        }
    }
    const TPlayed played = TPlayed::Read(DiskFile);
    EXPECT_NEAR(double(played.NonZeroCount()), 44100.0, 100) << "one whole second played, once";
}

INSTANTIATE_TEST_SUITE_P(Calls, TNestedInOpenTest,
                         ::testing::Values(TNestedCase{"SecondOpen", true, true}, TNestedCase{"Stop", false, false}),
                         [](const ::testing::TestParamInfo<TNestedCase>& i) { return std::string(i.param.Name); });

TEST_F(TPlayerFaultsTest, AWaitingStreamSwitchIsAnsweredWhenThePlaybackStopsUnderIt) {
    const std::string fifo = Dir + "stalls.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    test::TWatchdog dog(std::chrono::seconds(120), "a stream switch whose playback stops");
    // Enough for the header and half a second of both streams; then the input stalls,
    // so the reading thread sits in a read when the switch is asked.
    TFifoWriter writer(fifo, TwoAudioStreams(), 200000, true);
    TZOZavura player;
    SetUpPlayer(player, {.Recording = TRecording::None});
    ASSERT_TRUE(player.Open(fifo)) << player.LastErrMsg();
    ASSERT_TRUE(WaitUntil([&] { return player.CurrentPTS() > 200000; }));
    bool stopped = false;
    PostToMainThread([&] {
        player.Stop(true);  // runs inside the switch's wait
        stopped = true;
    });
    player.SetAudioStreamIndex(1);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(player.AudioStreamIndex(), -1);
    writer.Release(false);
}

// ---------------------------------------------------------------------------------

TEST_F(TPlayerFaultsTest, HandlersChangedWhilePlayingAreNeverCalledEmpty) {
    test::TWatchdog dog(std::chrono::seconds(240), "a playback whose handlers change");
    TZOZavura player;
    SetUpPlayer(player, {.Display = true, .DiskDelay = 4});
    std::atomic<int> audioCalls{0}, videoCalls{0};
    player.AudioHook = true;
    player.VideoHook = true;
    ASSERT_TRUE(player.Open(ShortVideo())) << player.LastErrMsg();
    // Set and cleared again and again on this thread while the audio and video threads
    // raise them.
    while (!Rec.Has(psStop)) {
        player.OnAudioHook = [&](TCustomPlayer*, int64_t, uint8_t*, int, int, int) { ++audioCalls; };
        player.OnVideoHook = [&](TCustomPlayer*, TPlayerBitmap&, int64_t, bool&) { ++videoCalls; };
        WaitServicing([&] { return Rec.Has(psStop); }, 1ms);
        player.OnAudioHook = nullptr;
        player.OnVideoHook = nullptr;
        ServiceMainThreadCalls();
    }
    EXPECT_GT(audioCalls.load(), 0);
    EXPECT_GT(videoCalls.load(), 0);
}

TEST_F(TPlayerFaultsTest, AVideoThatCannotBeShownStillReachesItsEnd) {
    // Pictures in a format the scaler cannot read: no filter graph can be built, and the
    // video thread ends while the audio plays on.
    const std::string file = test::MakeMedia(
        "play_bgr4.nut", "-f lavfi -i testsrc=duration=2:size=160x120:rate=10 -f lavfi -i sine=duration=2 "
                         "-pix_fmt bgr4 -c:v rawvideo -c:a pcm_s16le -ac 2");
    TLogLines log;
    {
        TZOZavura player;
        SetUpPlayer(player, {.Display = true});
        ASSERT_TRUE(player.Open(file)) << player.LastErrMsg();
        EXPECT_TRUE(WaitServicing([&] { return Rec.Has(psStop); }, 30s));
    }
    EXPECT_TRUE(Rec.Has(psEnd));
    EXPECT_TRUE(log.Has("video filter graph could not be set up")) << ::testing::PrintToString(log.Lines);
    EXPECT_GT(TPlayed::Read(DiskFile).NonZeroCount(), 80000u) << "the audio played to its end";
}

TEST_F(TPlayerFaultsTest, ADamagedFilePlaysToItsEndPromptly) {
    // A WavPack file whose second half is zeroes: the demuxer finds no block header there,
    // 32 bytes at a time. Waiting after each of them took two minutes to reach the end.
    const std::string whole = test::MakeTone("play_damaged_src.wv", 1000, 6, 44100, 2, "-c:a wavpack");
    std::string bytes;
    {
        std::ifstream f(whole, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    std::fill(bytes.begin() + std::ptrdiff_t(bytes.size() / 2), bytes.end(), '\0');
    const std::string damaged = Dir + "half_zeroed.wv";
    std::ofstream(damaged, std::ios::binary) << bytes;
    test::TWatchdog dog(std::chrono::seconds(240), "a damaged file's playback");
    {
        TZOZavura player;
        SetUpPlayer(player, {.Display = true});
        ASSERT_TRUE(player.Open(damaged)) << player.LastErrMsg();
        EXPECT_TRUE(WaitServicing([&] { return Rec.Has(psStop); }, 30s));
    }
    EXPECT_TRUE(Rec.Has(psEnd));
    // The sound before the damage played, about 3 s of it.
    EXPECT_NEAR(double(TPlayed::Read(DiskFile).NonZeroCount()), 3 * 44100.0, 0.2 * 44100);
}

TEST_F(TPlayerFaultsTest, AFullEventQueueLosesNoRefreshAndNoPicture) {
    test::TWatchdog dog(std::chrono::seconds(240), "a playback under an event flood");
    TZOZavura player;
    SetUpPlayer(player, {.Display = true, .DiskDelay = 23});  // real time: the flood overlaps the playback
    std::atomic<int> pictures{0};
    player.VideoHook = true;
    player.OnVideoHook = [&](TCustomPlayer*, TPlayerBitmap&, int64_t, bool&) { ++pictures; };
    ASSERT_TRUE(player.Open(ShortVideo())) << player.LastErrMsg();
    // Events of a kind the player ignores, as fast as SDL takes them: its 128-event queue
    // is full most of the time, so the player's own pushes fail now and then.
    std::atomic<bool> flooding{true};
    std::atomic<int> refused{0};
    std::thread flood([&] {
        const TSDLEntryPoints& sdl = player.SDL();
        while (flooding.load()) {
            SDL_Event ev{};
            ev.type = SDL_USEREVENT + 6;
            if (sdl.SDL_PushEvent(&ev) != 0) {
                ++refused;
                std::this_thread::yield();
            }
        }
    });
    WaitServicing([&] { return player.CurrentPTS() > 1000000; }, 10s);
    flooding = false;
    flood.join();
    EXPECT_GT(refused.load(), 0) << "the queue ran full";
    EXPECT_TRUE(WaitServicing([&] { return Rec.Has(psStop); }, 60s)) << pictures.load() << " pictures";
    EXPECT_TRUE(Rec.Has(psEnd));
    EXPECT_GE(pictures.load(), 10);
}

// Public calls on the main thread while each playback ends by itself (its play window
// closes it on the play thread): each call either acts on the playback or finds none.
TEST_F(TPlayerFaultsTest, CallsRacingTheEndOfAPlaybackFindItWholeOrGone) {
    const std::string tone = test::MakeTone("play_tone_20s.wav", 440, 20.0, 44100, 2);
    test::TWatchdog dog(std::chrono::seconds(240), "calls racing the end of playbacks");
    TZOZavura player;
    SetUpPlayer(player, {.Display = true, .Recording = TRecording::None});
    TStateCount states;
    states.Attach(player);
    for (int round = 1; round <= 8; ++round) {
        player.SetPlayTime(30000 * round);  // rtStop: the play thread stops the playback
        ASSERT_TRUE(player.Open(tone)) << player.LastErrMsg();
        while (states.Stops.load() < round) {
            player.Seek(0.5, TSeekFlags{}, false);
            player.TogglePause();  // waits for the seek a while: the playback may end meanwhile
            player.StepToNextFrame();
            player.ToggleAudioDisplay();
            player.SetShowAudio(saWave);
            int64_t pts;
            player.CurrentFrame(pts);
            player.MasterClock();
            player.SetAudioStreamIndex(0);
            ServiceMainThreadCalls();
        }
    }
    EXPECT_EQ(player.AudioStreamIndex(), -1);
}

// The decoder answers stream questions on this thread while the reading thread reads:
// it has an input of its own, so neither sees the other's changes half made.
TEST_F(TPlayerFaultsTest, TheDecoderDescribesTheStreamsWhileTheFilePlays) {
    TZOZavura player;
    SetUpPlayer(player, {.Recording = TRecording::None});
    ASSERT_TRUE(player.Open(TwoAudioStreams())) << player.LastErrMsg();
    TFFDecoder& decoder = *player.Decoder();
    int asked = 0;
    while (player.CurrentPTS() < 5000000 && asked < 100000) {
        TAudioStreamInfo info;
        decoder.GetAudioStreamInfo(1, info);
        EXPECT_EQ(info.SampleRate, 44100);
        EXPECT_EQ(info.Channels, 2);
        EXPECT_EQ(decoder.StreamCount(), 2);
        ++asked;
        ServiceMainThreadCalls();
    }
    EXPECT_GT(player.CurrentPTS(), 0);
    player.Stop(true);
    EXPECT_EQ(decoder.FileHandle(), nullptr) << "released with the playback";
}

TEST_F(TPlayerFaultsTest, WaitForSeekReturnsOnceTheSeekIsDone) {
    const std::string steps = SteppedSignal();
    TZOZavura player;
    SetUpPlayer(player, {.Recording = TRecording::None});
    EXPECT_TRUE(player.WaitForSeek(1s)) << "nothing plays: nothing to wait for";
    ASSERT_TRUE(player.Open(steps, 0, true)) << player.LastErrMsg();
    player.Seek(int64_t{4000000}, TSeekFlags{}, false);
    EXPECT_TRUE(player.WaitForSeek(60s));
    EXPECT_FALSE(player.Seeking());
    player.Resume();
    ASSERT_TRUE(WaitUntil([&] { return player.CurrentPTS() > 4500000; }));
    player.Stop(true);
    const TPlayed played = TPlayed::Read(DiskFile);
    const long first = played.FirstSound();
    ASSERT_GE(first, 0);
    EXPECT_NEAR(played.FrequencyOfSound(first + 100, 11025), 1320, 10);
}

// ---------------------------------------------------------------------------------
// The private SDL copies.

TEST_F(TPlayerFaultsTest, SdlCopiesAreMadeAfreshInAFolderOnlyThisUserCanEnter) {
    // A file planted where a shared temporary folder would have the copy.
    for (const char* name : {"SDL_0.so", "SDL_1.so"}) std::ofstream(TempFolder() + name) << "not a library";
    const std::string name = PrepareSdlCopy(0);
    const std::string folder = SdlCopyFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_NE(folder, TempFolder());
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());
    TZOZavura player;
    ASSERT_TRUE(player.LoadSDLLib(folder, name)) << player.LastErrMsg();
    player.UnloadSDLLib();
    // A damaged copy left from before is replaced by the next preparation. (A file of
    // its own: sanitizer builds keep libraries mapped, and a mapped file cut short in
    // place faults when read.)
    ::unlink((folder + name).c_str());
    std::ofstream(folder + name) << "damaged";
    ASSERT_TRUE(player.LoadSDLLib(folder, PrepareSdlCopy(0))) << player.LastErrMsg();
    const std::string tone = test::MakeTone("play_tone_1s.wav", 440, 1.0, 44100, 2);
    SetUpPlayer(player, {.SdlCopy = kLoadedByTheTest});
    EXPECT_TRUE(PlayThrough(player, tone));
}

// Run by the test below in a process of its own (skipped otherwise): makes a copy and
// names its folder, then ends normally.
TEST(TSdlCopyChild, MakesACopyAndExits) {
    const char* report = std::getenv("VT_SDL_COPY_REPORT");
    if (!report) GTEST_SKIP() << "run by SdlCopiesAreRemovedWhenTheProcessEnds";
    SetTempFolder(std::getenv("VT_SDL_COPY_TEMP"));
    const std::string name = PrepareSdlCopy(0);
    std::ofstream(report) << SdlCopyFolder() << "\n" << (fs::exists(SdlCopyFolder() + name) ? "copied" : "missing");
}

TEST_F(TPlayerFaultsTest, SdlCopiesAreRemovedWhenTheProcessEnds) {
    const std::string report = Dir + "report.txt";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::setenv("VT_SDL_COPY_REPORT", report.c_str(), 1);
        ::setenv("VT_SDL_COPY_TEMP", Dir.c_str(), 1);
        ::execl("/proc/self/exe", "player_tests", "--gtest_filter=TSdlCopyChild.*", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::ifstream f(report);
    std::string folder, copied;
    std::getline(f, folder);
    std::getline(f, copied);
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(copied, "copied");
    EXPECT_FALSE(fs::exists(folder)) << folder;
}

}  // namespace
