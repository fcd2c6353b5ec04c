// The windows' preview player with the real player (SDL's "disk" audio and "dummy"
// video drivers) and a real core: its own private SDL copy, playing to the end and
// stopping there, positions as slider values and back, the windows' report texts, and
// a second Play while a slow Open still waits.
#include <QCoreApplication>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

#include "app/MainCore.h"
#include "app/PreviewPlayer.h"
#include "Fixtures.h"
#include "media/base/FFLoad.h"
#include "media/base/Folders.h"
#include "media/base/Threads.h"
#include "media/play/FFPlay.h"
#include "media/play/libsdl.h"

using namespace vt;
using namespace std::chrono_literals;

namespace {

// What the core shows of the preview's reports.
struct TReportView : IMainView {
    QStringList Actions, ErrorWindows, Warnings, Notices;
    void ShowInformation(const QString&) override {}
    void ShowWarning(const QString& AText) override { Warnings << AText; }
    void ShowError(const QString&) override {}
    void ShowMessage(const QString&, const QString&) override {}
    bool ShowErrorWindow(const QString& AMessage, QString&, QString&, QString&, const QStringList&) override {
        ErrorWindows << AMessage;
        return false;  // not sent
    }
    void RunProgressWindow() override {}
    void CloseProgressWindow() override {}
    void ProgressChanged(const std::vector<TFileProgress>&, int, const QString&) override {}
    TExistingChoice AskExistingOutput(const QString&, int, bool&, bool&) override { return ecReplace; }
    void ShowRunSummary(const QString&, const QStringList&) override {}
    void OpenFolder(const QString&) override {}
    void OpenUrl(const QString&) override {}
    void ActionLogged(const QString& ALine) override { Actions << ALine; }
    void ShowNotice(const QString& AText) override { Notices << AText; }
};

bool Pump(const std::function<bool()>& ADone, std::chrono::milliseconds ATimeout = 60s) {
    return WaitServicing(
        [&] {
            QCoreApplication::processEvents();
            return ADone();
        },
        ATimeout);
}

// The file the process mapped for a loaded library whose name ends with AName.
std::string MappedFile(const std::string& AName) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const size_t slash = line.find('/');
        if (slash == std::string::npos) continue;
        const std::string file = line.substr(slash);
        if (file.size() >= AName.size() && file.compare(file.size() - AName.size(), AName.size(), AName) == 0)
            return file;
    }
    return {};
}

struct TPreviewPlayerTest : ::testing::Test {
    std::string Dir;
    TReportView View;
    std::unique_ptr<TMainCore> Core;
    void SetUp() override {
        ASSERT_TRUE(FFLoader().Load(MediaLibraries)) << TFFLoader::LastErrMsg();
        Dir = test::MakeTempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        SetTempFolder(Dir);
        ::setenv("SDL_AUDIODRIVER", "disk", 1);
        ::setenv("SDL_VIDEODRIVER", "dummy", 1);
        ::setenv("SDL_DISKAUDIOFILE", (Dir + "played.raw").c_str(), 1);
        ::setenv("SDL_DISKAUDIODELAY", "1", 1);
        Core = std::make_unique<TMainCore>(View);
    }
};

TEST_F(TPreviewPlayerTest, PlaysWithItsOwnSdlCopyAndStopsAtTheEnd) {
    // Files planted where a shared temporary folder would keep the copies.
    for (const char* name : {"SDL_0.so", "SDL_1.so"}) std::ofstream(TempFolder() + name) << "not a library";
    const QString tone = QString::fromStdString(test::MakeTone("preview_tone_1s.wav", 440, 1.0, 44100, 2));
    TPreviewPlayer preview(TPreviewPlayer::pkMain, Core.get());
    std::vector<int64_t> positions;
    std::vector<TPreviewState> states;
    int stopped = 0, sized = 0;
    preview.OnFileOpen = [&](int& AW, int& AH) {
        ++sized;
        AW = 320;
        AH = 240;
    };
    preview.OnPosition = [&](int64_t APTS) { positions.push_back(APTS); };
    preview.OnState = [&](TPreviewState AState) { states.push_back(AState); };
    preview.OnStopped = [&] { ++stopped; };
    EXPECT_FALSE(preview.Playing());
    ASSERT_TRUE(preview.Open(tone, 0)) << View.ErrorWindows.join("|").toStdString();
    EXPECT_EQ(sized, 1);
    EXPECT_EQ(preview.Duration(), 1000000);
    EXPECT_EQ(preview.Player().ScreenWidth, 320);
    // The end of the file stops the player, which says so.
    ASSERT_TRUE(Pump([&] { return stopped == 1 && !states.empty() && states.back() == pvStop; }));
    EXPECT_NE(std::find(states.begin(), states.end(), pvEnd), states.end());
    EXPECT_FALSE(preview.Playing());
    ASSERT_FALSE(positions.empty());
    EXPECT_EQ(positions.back(), 1000000);
    EXPECT_TRUE(View.ErrorWindows.isEmpty()) << View.ErrorWindows.join("|").toStdString();

    // The copy it loaded is its own, in the process's private folder.
    const std::string loaded = MappedFile("/SDL_0.so");
    EXPECT_EQ(loaded, SdlCopyFolder() + "SDL_0.so");
    struct stat st {};
    ASSERT_EQ(::stat(SdlCopyFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(TPreviewPlayerTest, PositionsBecomeSliderValuesAndSliderValuesSeeks) {
    ::setenv("SDL_DISKAUDIODELAY", "23", 1);  // real time: the position stays where it was sent
    const QString tone = QString::fromStdString(test::MakeTone("preview_tone_20s.wav", 440, 20.0, 44100, 2));
    TPreviewPlayer preview(TPreviewPlayer::pkTrim, Core.get());
    EXPECT_EQ(preview.SliderValue(5000000, 1000), -1) << "no duration yet";
    ASSERT_TRUE(preview.Open(tone, 0));
    EXPECT_EQ(preview.SliderValue(5000000, 1000), 250);
    EXPECT_EQ(preview.SliderValue(20000000, 456), 456);
    EXPECT_EQ(preview.SliderValue(-1, 1000), -1);
    EXPECT_EQ(preview.PlayTimeText(5000000), "00:00:05 / 00:00:20");
    preview.SeekToSlider(500, 1000);  // the middle: 10 s
    EXPECT_TRUE(preview.WaitForSeek(30s));
    ASSERT_TRUE(Pump([&] { return preview.Position() >= 10000000; }));
    EXPECT_LT(preview.Position(), 15000000);
    preview.Pause();
    EXPECT_TRUE(Pump([&] { return preview.State() == pvPause; }));
    preview.Stop();
    EXPECT_EQ(preview.PlayTimeText(preview.Duration()), "00:00:20 / 00:00:20");
}

struct TReportCase {
    const char* Name;
    TPreviewPlayer::TKind Kind;
    const char* Prefix;  // of the error report's message
};

class TPreviewReportTest : public TPreviewPlayerTest, public ::testing::WithParamInterface<TReportCase> {};

// A file that is no media goes to the report form with the window's texts; a file that
// is gone is said plainly (the user can mend that), with the same texts.
TEST_P(TPreviewReportTest, AFileThatDoesNotOpenIsReportedWithTheWindowsTexts) {
    const TReportCase c = GetParam();
    const std::string garbage = Dir + "garbage.wav";
    std::ofstream(garbage) << std::string(4096, 'x');
    for (const std::string& file : {garbage, Dir + "missing.wav"}) {
        SCOPED_TRACE(file);
        View.ErrorWindows.clear(), View.Warnings.clear();
        TPreviewPlayer preview(c.Kind, Core.get());
        EXPECT_FALSE(preview.Open(QString::fromStdString(file), 0));
        const QString error = QString::fromStdString(preview.Player().LastErrMsg());
        EXPECT_TRUE(error.contains(QString::fromStdString(file).section('/', -1))) << error.toStdString();
        if (file == garbage) {
            EXPECT_TRUE(View.Warnings.isEmpty());
            ASSERT_EQ(View.ErrorWindows.size(), 1);
            EXPECT_EQ(View.ErrorWindows[0], c.Prefix + error);
        } else {
            EXPECT_TRUE(View.ErrorWindows.isEmpty());
            ASSERT_EQ(View.Warnings.size(), 1);
            EXPECT_TRUE(View.Warnings[0].startsWith(c.Prefix + error + " (check that")) << View.Warnings[0].toStdString();
        }
        ASSERT_FALSE(View.Actions.isEmpty());
        EXPECT_TRUE(View.Actions.last().endsWith("-> " + error)) << View.Actions.last().toStdString();
        EXPECT_FALSE(preview.Playing());
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, TPreviewReportTest,
                         ::testing::Values(TReportCase{"Main", TPreviewPlayer::pkMain, ""},
                                           TReportCase{"Trim", TPreviewPlayer::pkTrim, "Error open file: "}),
                         [](const ::testing::TestParamInfo<TReportCase>& i) { return std::string(i.param.Name); });

// No sound device (SDL has no such audio driver): both windows' players play on
// silently, and the user hears of it once, however often Play is pressed.
TEST_F(TPreviewPlayerTest, NoSoundDeviceIsSaidOnceAndThePlaybackGoesOn) {
    ::setenv("SDL_AUDIODRIVER", "dsp", 1);
    const QString tone = QString::fromStdString(test::MakeTone("preview_tone_1s.wav", 440, 1.0, 44100, 2));
    TPreviewPlayer main(TPreviewPlayer::pkMain, Core.get());
    std::vector<int64_t> positions;
    int stopped = 0;
    main.OnPosition = [&](int64_t APTS) { positions.push_back(APTS); };
    main.OnStopped = [&] { ++stopped; };
    ASSERT_TRUE(main.Open(tone, 0)) << View.ErrorWindows.join("|").toStdString();
    EXPECT_TRUE(main.Player().PlayingWithoutSound());
    // The position bar moves to the end, where the player stops as with sound.
    ASSERT_TRUE(Pump([&] { return stopped == 1; }));
    ASSERT_GE(positions.size(), 10u);
    EXPECT_EQ(positions.back(), 1000000);
    EXPECT_EQ(main.SliderValue(positions.back(), 1000), 1000);

    ASSERT_TRUE(main.Open(tone, 0));
    main.Stop();
    TPreviewPlayer trim(TPreviewPlayer::pkTrim, Core.get());
    ASSERT_TRUE(trim.Open(tone, 0)) << View.ErrorWindows.join("|").toStdString();
    EXPECT_TRUE(trim.Player().PlayingWithoutSound());
    trim.Stop();

    EXPECT_EQ(View.Notices, QStringList{"No sound device could be opened"});
    EXPECT_TRUE(View.ErrorWindows.isEmpty()) << View.ErrorWindows.join("|").toStdString();
    EXPECT_TRUE(View.Warnings.isEmpty()) << View.Warnings.join("|").toStdString();
    const QStringList said = View.Actions.filter("-> No sound device could be opened (");
    EXPECT_EQ(said.size(), 1) << View.Actions.join("|").toStdString();
}

TEST_F(TPreviewPlayerTest, ASecondPlayWhileTheFirstStillOpensIsIgnored) {
    const std::string fifo = Dir + "slow.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string tone = test::MakeTone("preview_tone_1s.wav", 440, 1.0, 44100, 2);
    TPreviewPlayer preview(TPreviewPlayer::pkMain, Core.get());
    int stopped = 0;
    preview.OnStopped = [&] { ++stopped; };
    bool second = true;
    std::thread writer;
    // The click the slow Open's wait lets through: a second Play, then the data comes.
    PostToMainThread([&] {
        second = preview.Open(QString::fromStdString(tone), 0);
        writer = std::thread([&] {
            std::ifstream in(tone, std::ios::binary);
            std::ofstream out(fifo, std::ios::binary);
            out << in.rdbuf();
        });
    });
    ASSERT_TRUE(preview.Open(QString::fromStdString(fifo), 0)) << View.ErrorWindows.join("|").toStdString();
    EXPECT_FALSE(second);
    EXPECT_TRUE(View.ErrorWindows.isEmpty()) << "an ignored click is no error: " << View.ErrorWindows.join("|").toStdString();
    EXPECT_EQ(preview.Player().FileName(), fifo);
    EXPECT_TRUE(Pump([&] { return stopped == 1; }));
    if (writer.joinable()) writer.join();
}

}  // namespace
