// What the player tests share: the fixture that plays through SDL's "disk" audio
// driver (the file it writes is read back) and "dummy" video driver and sets up the
// test's players, the reading of that file, and a recorder of states and positions.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "Fixtures.h"
#include "media/base/FFLoad.h"
#include "media/base/Folders.h"
#include "media/base/Threads.h"
#include "media/play/FFPlay.h"
#include "media/play/libsdl.h"

namespace vt::playertest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Stereo signed 16-bit samples read back from the disk driver's file.
struct TPlayed {
    std::vector<int16_t> Left;
    int Rate = 44100;

    static TPlayed Read(const std::string& AFile, int ARate = 44100, int AChannels = 2) {
        TPlayed r;
        r.Rate = ARate;
        std::ifstream f(AFile, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        const size_t frameSize = 2 * AChannels;
        const size_t frames = bytes.size() / frameSize;
        r.Left.resize(frames);
        for (size_t i = 0; i < frames; ++i) std::memcpy(&r.Left[i], bytes.data() + frameSize * i, 2);
        return r;
    }
    // Index of the first frame that is not silent, -1 when all are.
    long FirstSound(size_t AFrom = 0) const {
        for (size_t i = AFrom; i < Left.size(); ++i)
            if (Left[i] != 0) return static_cast<long>(i);
        return -1;
    }
    size_t NonZeroCount() const {
        size_t n = 0;
        for (int16_t v : Left) n += v != 0;
        return n;
    }
    double Rms(size_t AFrom, size_t ACount) const {
        double sum = 0;
        ACount = std::min(ACount, Left.size() - std::min(AFrom, Left.size()));
        for (size_t i = AFrom; i < AFrom + ACount; ++i) sum += double(Left[i]) * Left[i];
        return ACount ? std::sqrt(sum / ACount) : 0;
    }
    // Frequency from the rising zero crossings of the sounding frames of [AFrom,
    // AFrom + ACount): stretches of silence (a device fed faster than the input can be
    // read, as the fast test pace can cause) do not count.
    double FrequencyOfSound(size_t AFrom, size_t ACount) const {
        std::vector<int16_t> sound;
        for (size_t i = AFrom; i < std::min(Left.size(), AFrom + ACount); ++i)
            if (Left[i] != 0) sound.push_back(Left[i]);
        int crossings = 0;
        for (size_t i = 1; i < sound.size(); ++i) crossings += sound[i - 1] < 0 && sound[i] >= 0;
        return sound.empty() ? 0 : crossings * double(Rate) / sound.size();
    }
    // Frequency from the rising zero crossings of [AFrom, AFrom + ACount).
    double Frequency(size_t AFrom, size_t ACount) const {
        ACount = std::min(ACount, Left.size() - std::min(AFrom, Left.size()));
        int crossings = 0;
        for (size_t i = AFrom + 1; i < AFrom + ACount; ++i) crossings += Left[i - 1] < 0 && Left[i] >= 0;
        return ACount ? crossings * double(Rate) / ACount : 0;
    }
};

// The process's threads. The first thread a process starts can bring helper threads of
// the run-time along (ThreadSanitizer's background thread), which are not the player's:
// one thread is started and joined before the first count.
inline int ThreadCount() {
    static const bool warmedUp = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)warmedUp;
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n;
}

// A signal whose frequency tells the time: 440 Hz in [0,2) s, 880 Hz in [2,4) s, 1320 Hz in [4,6) s.
inline std::string SteppedSignal() {
    return test::MakeMedia("play_steps.wav",
                           "-f lavfi -i \"aevalsrc=0.5*sin(2*PI*440*(1+floor(t/2))*t):s=44100:d=6\" -ac 2");
}

// Records states and positions, and whether they came on the main thread.
struct TRecorder {
    std::vector<TPlayState> States;
    std::vector<int64_t> Positions;
    bool AllOnMainThread = true;
    bool StopOnEnd = false;

    void Attach(TCustomPlayer& APlayer) {
        APlayer.OnState = [this](TCustomPlayer* ASender, TPlayState AState) {
            AllOnMainThread = AllOnMainThread && IsMainThread();
            if (States.empty() || States.back() != AState) States.push_back(AState);
            if (AState == psEnd && StopOnEnd) ASender->Stop(true);
        };
        APlayer.OnPosition = [this](TCustomPlayer*, int64_t APTS) {
            AllOnMainThread = AllOnMainThread && IsMainThread();
            Positions.push_back(APTS);
        };
    }
    bool Has(TPlayState AState) const { return std::find(States.begin(), States.end(), AState) != States.end(); }
};

// What the fixture's recorder does with a test's player.
enum class TRecording {
    None,       // not attached: the test follows the player by other means, or not at all
    States,     // records states and positions; the test ends the playback itself
    StopAtEnd,  // records them and stops the playback at its end, as the application does
};

// How a test's player starts. The defaults suit a test that only listens: no picture or
// visualisation is drawn, and the playback stops at its end.
struct TPlayerSetup {
    bool Display = false;  // draw pictures and the visualisation (on the dummy video driver)
    TRecording Recording = TRecording::StopAtEnd;
    int SdlCopy = 0;       // the private SDL copy loaded; kLoadedByTheTest when the test loads one
    TRecorder* Recorder = nullptr;  // another recorder than the fixture's Rec
    int DiskDelay = 1;     // ms the disk driver waits per buffer: 1 is many times real time
};
inline constexpr int kLoadedByTheTest = -1;

// Every player test plays through SDL's "disk" audio driver into DiskFile, with the
// "dummy" video driver, in a temporary folder of its own; SetUpPlayer readies a player.
struct TPlayerTest : ::testing::Test {
    std::string Dir;
    std::string DiskFile;
    // The states and positions of the player set up with it. A member, so that it
    // outlives the test's players and can be read after a player is gone.
    TRecorder Rec;

    void SetUp() override {
        ASSERT_TRUE(FFLoader().Load(MediaLibraries)) << TFFLoader::LastErrMsg();
        Dir = test::MakeTempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        SetTempFolder(Dir);
        DiskFile = Dir + "played.raw";
        ::setenv("SDL_AUDIODRIVER", "disk", 1);
        ::setenv("SDL_VIDEODRIVER", "dummy", 1);
        ::setenv("SDL_DISKAUDIOFILE", DiskFile.c_str(), 1);
        ::setenv("SDL_DISKAUDIODELAY", "1", 1);
    }

    // Loads the player's SDL copy, and sets its display, its recorder and the disk
    // driver's pace as ASetup says. The player stays the test's own, so that it ends
    // where the test's scope does.
    void SetUpPlayer(TCustomPlayer& APlayer, const TPlayerSetup& ASetup = {}) {
        // The disk driver reads it when the device opens, inside Open.
        ::setenv("SDL_DISKAUDIODELAY", std::to_string(ASetup.DiskDelay).c_str(), 1);
        if (ASetup.SdlCopy != kLoadedByTheTest) {
            EXPECT_TRUE(APlayer.LoadSDLLib(SdlCopyFolder(), PrepareSdlCopy(ASetup.SdlCopy))) << APlayer.LastErrMsg();
        }
        if (!ASetup.Display) APlayer.DisableDisplay = true;
        if (ASetup.Recording == TRecording::None) return;
        TRecorder& rec = ASetup.Recorder ? *ASetup.Recorder : Rec;
        rec.StopOnEnd = ASetup.Recording == TRecording::StopAtEnd;
        rec.Attach(APlayer);
    }

    // Waits (serving main-thread calls) until the condition holds; false after 60 s.
    static bool WaitUntil(const std::function<bool()>& ACondition) {
        return WaitServicing(ACondition, 60s);
    }

    // Waits until Rec has seen the state; false after 60 s.
    bool WaitForState(TPlayState AState) {
        return WaitUntil([&] { return Rec.Has(AState); });
    }

    // Opens AFile and waits until its playback has stopped, which Rec does at its end.
    ::testing::AssertionResult PlayThrough(TCustomPlayer& APlayer, const std::string& AFile) {
        if (!APlayer.Open(AFile)) return ::testing::AssertionFailure() << APlayer.LastErrMsg();
        if (!WaitForState(psStop)) return ::testing::AssertionFailure() << AFile << " did not stop within 60 s";
        return ::testing::AssertionSuccess();
    }

    size_t DiskSize() const {
        std::error_code ec;
        const auto n = fs::file_size(DiskFile, ec);
        return ec ? 0 : static_cast<size_t>(n);
    }

    // Opens AFile paused, runs ASeek on the player, resumes and plays until the position
    // passes AUntil; the frequency of the first ACount sounding frames played, or -1 when
    // nothing sounded or the position never got there.
    double FrequencyAfterSeek(const std::string& AFile, int64_t AUntil, size_t ACount,
                              const std::function<void(TZOZavura&)>& ASeek) {
        TZOZavura player;
        SetUpPlayer(player, {.Recording = TRecording::None});
        if (!player.Open(AFile, 0, true)) {
            ADD_FAILURE() << player.LastErrMsg();
            return -1;
        }
        ASeek(player);
        player.Resume();
        const bool reached = WaitUntil([&] { return player.CurrentPTS() > AUntil; });
        player.Stop(true);
        const TPlayed played = TPlayed::Read(DiskFile);
        const long first = played.FirstSound();
        if (!reached || first < 0) return -1;
        return played.FrequencyOfSound(first + 100, ACount);
    }
};

}  // namespace vt::playertest
