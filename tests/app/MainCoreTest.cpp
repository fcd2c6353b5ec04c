// The main window's logic with the real encoder, real files and a recording view.
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <random>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <thread>
#include <filesystem>
#include <sys/resource.h>

#include "app/ConversionFigures.h"
#include "app/FileInfo.h"
#include "app/MainCore.h"
#include "app/Profiles.h"
#include "app/QtMainThread.h"
#include "app/Settings.h"
#include "AudioCheck.h"
#include "Fixtures.h"
#include "media/base/FFEntryPoints.h"
#include "media/base/FFLoad.h"
#include "media/base/Threads.h"
#include "media/transcode/FFEncode.h"
#include "TestCatalogue.h"

using namespace vt;

namespace {

// A Qt application for the whole test process, with a private home and config folder.
class TQtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        Home = QString::fromStdString(test::MakeTempDir("core_home"));
        qputenv("HOME", Home.toUtf8());
        qputenv("XDG_CONFIG_HOME", (Home + ".config").toUtf8());
        qputenv("XDG_DOCUMENTS_DIR", (Home + "Documents").toUtf8());
        qputenv("VELOTUNE_SHUTDOWN", "none");
        static int argc = 1;
        static char name[] = "app_tests";
        static char* argv[] = {name, nullptr};
        App = new QCoreApplication(argc, argv);
        InstallQtMainThreadHooks();
    }
    QString Home;
    QCoreApplication* App = nullptr;
};
TQtEnvironment* gQt = static_cast<TQtEnvironment*>(::testing::AddGlobalTestEnvironment(new TQtEnvironment));

// Records what the core shows; the progress window is a local event loop.
struct TTestView : IMainView {
    QStringList Infos, Warnings, Errors, Messages, Folders, Urls, ErrorWindows;
    bool SendReports = false;
    QString TypedName, TypedEmail, TypedDetails;
    bool ProgressOpen = false;
    int ProgressRuns = 0;
    std::vector<std::pair<int, int>> Gauges;
    QStringList Titles;
    std::function<void()> DuringProgress;
    QEventLoop* Loop = nullptr;

    void ShowInformation(const QString& t) override { Infos << t; }
    void ShowWarning(const QString& t) override { Warnings << t; }
    void ShowError(const QString& t) override { Errors << t; }
    void ShowMessage(const QString& t, const QString& c) override { Messages << c + ": " + t; }
    QStringList WillSend;
    bool ShowErrorWindow(const QString& m, QString& name, QString& email, QString& details,
                         const QStringList& AWillSend) override {
        ErrorWindows << m;
        WillSend = AWillSend;
        if (!TypedName.isNull()) name = TypedName, email = TypedEmail, details = TypedDetails;
        return SendReports;
    }
    void RunProgressWindow() override {
        ++ProgressRuns;
        ProgressOpen = true;
        QEventLoop loop;
        Loop = &loop;
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);  // a hung run fails the test, not the suite
        if (DuringProgress) QTimer::singleShot(0, DuringProgress);
        if (ProgressOpen) loop.exec();
        Loop = nullptr;
    }
    int Closes = 0;
    std::function<void()> BeforeClose;
    void CloseProgressWindow() override {
        if (BeforeClose) BeforeClose();
        ++Closes;
        ProgressOpen = false;
        if (Loop) Loop->quit();
    }
    // The first file's gauge and title, the run's gauge, and every report whole.
    struct TReport {
        std::vector<TFileProgress> Files;
        int Total;
        QString TimeLeft;
    };
    std::vector<TReport> Reports;
    // Called with each report while the converting thread waits for it to be shown.
    std::function<void(const TReport&)> OnReport;
    void ProgressChanged(const std::vector<TFileProgress>& files, int total, const QString& left) override {
        Gauges.emplace_back(files.at(0).Percent, total);
        Titles << files.at(0).Title;
        Reports.push_back({files, total, left});
        if (OnReport) OnReport(Reports.back());
    }
    // The existing-output question: each asked with the outputs after it, answered from
    // the list (then Cancel), with "apply to all" and "remember" as set here.
    QStringList Asked;
    std::vector<TExistingChoice> Answers;
    bool ApplyToAll = true, Remember = false;
    TExistingChoice AskExistingOutput(const QString& AOutput, int AOthers, bool& AAll, bool& ARemember) override {
        Asked << QString("%1 +%2").arg(QFileInfo(AOutput).fileName()).arg(AOthers);
        AAll = ApplyToAll, ARemember = Remember;
        if (Answers.empty()) return ecAsk;
        const TExistingChoice c = Answers.front();
        Answers.erase(Answers.begin());
        return c;
    }
    QStringList Summaries, Failures;
    void ShowRunSummary(const QString& ASummary, const QStringList& AFailures) override {
        Summaries << ASummary;
        Failures << AFailures;
    }
    void OpenFolder(const QString& p) override { Folders << p; }
    void OpenUrl(const QString& u) override { Urls << u; }
};

// Runs the event loop until the condition holds (at most 30 s).
bool Pump(const std::function<bool()>& ADone) {
    return WaitServicing(
        [&] {
            QCoreApplication::processEvents();
            return ADone();
        },
        std::chrono::seconds(30));
}


struct TMainCoreTest : ::testing::Test {
    QString Dir;
    TTestView View;
    std::unique_ptr<TMainCore> Core;
    void SetUp() override {
        ASSERT_TRUE(FFLoader().Load(MediaLibraries)) << TFFLoader::LastErrMsg();
        Dir = QString::fromStdString(
            test::MakeTempDir(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        QDir(gQt->Home + ".config").removeRecursively();  // a first run: nothing stored
        Core = std::make_unique<TMainCore>(View);
        ASSERT_TRUE(Core->Initialize(test::WriteTestCatalogue(Dir)));
        Core->DestinationFolder = Dir;
    }
    // Adds files and waits until each has been probed and listed.
    void Add(const QStringList& AFiles) {
        Core->AddFiles(AFiles);
        ASSERT_TRUE(Pump([&] { return !Core->AddingFiles(); }));
    }
    QString Tone(const char* AName, double ASeconds, int AFrequency = 1000) {
        return QString::fromStdString(test::MakeTone(AName, AFrequency, ASeconds, 44100, 2, "-c:a pcm_s16le"));
    }
    // What the runs said and the events log, for a failure's message.
    std::string RunReport() const {
        return ("summaries: " + View.Summaries.join(" | ") + "\nfailures: " + View.Failures.join(" | ") +
                "\nevents:\n" + Core->ActionHistory().join("\n"))
            .toStdString();
    }
};

}  // namespace

TEST(CoreFigures, EstimatesVolumesAndGauges) {
    double mb = 0;
    ASSERT_TRUE(EstimateSize(180000000, "128000", mb));
    EXPECT_DOUBLE_EQ(mb, 2.8125);
    ASSERT_TRUE(EstimateSize(59900000, "128000", mb));  // 59.9 s counts as 59
    EXPECT_DOUBLE_EQ(mb, 128000.0 / 1000 / 8 * 59 / 1024);
    EXPECT_FALSE(EstimateSize(180000000, "128k", mb));
    EXPECT_FALSE(EstimateSize(int64_t(24) * 3600 * 1000000, "128000", mb));

    for (const auto& [percent, want] : {std::pair{100, 256}, {50, 128}, {1, 3}, {5000, 12800}, {25, 64}})
        EXPECT_EQ(AudioVolumeFromPercent(percent), want) << percent;

}

// The run's gauge with tasks one after another and side by side: each task an equal
// share, an ended task whole (whatever ended it), a running task of unknown length
// leaving the total unknown.
TEST(CoreFigures, RunGauges) {
    struct TStep {
        const char* What;
        int Task;
        int64_t Done, Total;  // Done -1: the task ended
        int WantTask, WantTotal;
    };
    const std::vector<std::pair<int, std::vector<TStep>>> runs = {
        {3,
         {{"the first of three halfway", 0, 50, 100, 50, 17},
          {"it ends", 0, -1, 0, 100, 33},
          {"the second halfway: one and a half of three", 1, 50, 100, 50, 50},
          {"a late report after the end changes nothing", 0, 10, 100, 100, 50}}},
        {2,
         {{"37.5 of the whole: exact half to the even 38", 0, 75, 100, 75, 38},
          {"12.5 goes to 12", 0, 25, 100, 25, 12},
          {"both at once", 1, 50, 100, 50, 38},
          {"a length nobody knows", 1, 10, 0, -1, -1},
          {"a failed task counts whole: 62.5 to the even 62", 1, -1, 0, 100, 62}}},
    };
    for (const auto& [count, steps] : runs) {
        TRunGauges g;
        g.Reset(count);
        for (const TStep& s : steps) {
            if (s.Done < 0)
                g.Ended(s.Task);
            else
                g.Update(s.Task, s.Done, s.Total);
            EXPECT_EQ(g.TaskPercent(s.Task), s.WantTask) << s.What;
            EXPECT_EQ(g.TotalPercent(), s.WantTotal) << s.What;
        }
    }
    TRunGauges none;
    none.Reset(1);
    none.Update(5, 1, 2);  // no such task
    EXPECT_EQ(none.TotalPercent(), 0);
}

// Weighed by length, a short file done early is a small share, a long one starting does
// not pull the total back, and a stopped file counts what it did, never whole.
TEST(CoreFigures, RunGaugesWeighEachTaskByItsLength) {
    TRunGauges g;
    g.Reset(std::vector<double>{60e6, 240e6, 300e6});  // 1, 4 and 5 minutes
    g.Update(0, 30000000, 60000000);
    EXPECT_EQ(g.TotalPercent(), 5);
    g.Ended(0);
    EXPECT_EQ(g.TotalPercent(), 10);
    g.Update(1, 0, 240000000);  // starts: nothing goes back
    EXPECT_EQ(g.TotalPercent(), 10);
    g.Update(1, 120000000, 240000000);
    EXPECT_EQ(g.TotalPercent(), 30);
    g.Ended(1, false);  // stopped halfway
    EXPECT_EQ(g.TaskPercent(1), 50);
    EXPECT_EQ(g.TotalPercent(), 30);
    g.Ended(2, false);  // stopped before it started
    EXPECT_EQ(g.TotalPercent(), 30);
    EXPECT_EQ(RunTimeText(68), "1:08");
    EXPECT_EQ(RunTimeText(3600 + 62), "1:01:02");
    EXPECT_EQ(RunTimeText(0), "0:00");
}

// The time left comes from the rate of the last seconds, only after the first few.
TEST(CoreFigures, TimeLeftFollowsTheRecentRate) {
    using namespace std::chrono;
    const TTimeLeft::TClock::time_point t0{};
    TTimeLeft left(seconds(10), seconds(3));
    EXPECT_EQ(left.Seconds(), -1);
    // 1 % a second: nothing said in the first 3 s, then 97 s left at 3 s.
    for (int s = 0; s <= 3; ++s) {
        left.Sample(t0 + seconds(s), s / 100.0);
        if (s < 3) {
            EXPECT_EQ(left.Seconds(), -1) << s;
        }
    }
    EXPECT_EQ(left.Seconds(), 97);
    // Then twice as fast for 20 s: the old rate has left the window.
    for (int s = 4; s <= 23; ++s) left.Sample(t0 + seconds(s), 0.03 + (s - 3) * 0.02);
    EXPECT_EQ(left.Seconds(), 29);  // 43 % done, 57 % at 2 % a second: 28.5 s, rounded up
    // Nothing moved for longer than the window: no figure.
    for (int s = 24; s <= 40; ++s) left.Sample(t0 + seconds(s), 0.43);
    EXPECT_EQ(left.Seconds(), -1);
    left.Reset();
    left.Sample(t0 + seconds(50), 0.5);
    EXPECT_EQ(left.Seconds(), -1);

    EXPECT_EQ(TimeLeftText(-1), "");
    EXPECT_EQ(TimeLeftText(3725), "Time left: 01:02:05");
}

TEST_F(TMainCoreTest, AddingFilesFillsTheListAndLogsEachOne) {
    const QString a = Tone("core_a.b.wav", 3);
    Add({a, Dir + "nothing.mp3"});
    ASSERT_EQ(Core->AudioFiles().size(), 1u);
    const TAudioFile& f = Core->AudioFiles()[0];
    EXPECT_EQ(f.SourceTitleExt, "core_a.b.wav");
    EXPECT_EQ(f.DestinationTitle, "core_a.b");
    EXPECT_EQ(f.Status, "-");
    EXPECT_NEAR(double(f.TrimmedLength), 3e6, 1e4);
    EXPECT_EQ(f.TimeStart, 0);
    EXPECT_EQ(f.TimeEnd, f.TrimmedLength);
    EXPECT_EQ(Core->SelectedRow(), 1);
    EXPECT_EQ(View.Infos, QStringList{"File " + Dir + "nothing.mp3 is not a valid media file or its format is not supported."});
    const QStringList& log = Core->ActionHistory();
    ASSERT_EQ(log.size(), 4);
    EXPECT_TRUE(log[0].endsWith("-> Added file " + a));
    EXPECT_EQ(log[1], "");
    EXPECT_TRUE(log[2].contains("-> File load error: ")) << log[2].toStdString();
    EXPECT_EQ(log[3], "");
}

TEST_F(TMainCoreTest, ListOperationsKeepOrderAndSelection) {
    const QString t = Tone("core_list.wav", 1);
    Add({t, t, t, t});
    for (int i = 0; i < 4; ++i) Core->Rename(i + 1, QString("entry%1").arg(i + 1));
    auto titles = [&] {
        QStringList r;
        for (const TAudioFile& f : Core->AudioFiles()) r << f.DestinationTitle;
        return r;
    };
    Core->SelectRow(2);
    Core->Remove();
    EXPECT_EQ(titles(), (QStringList{"entry1", "entry3", "entry4"}));
    EXPECT_EQ(Core->SelectedRow(), 2);
    Core->SelectRow(1);
    Core->MoveUp();  // at the top: nothing moves
    EXPECT_EQ(titles(), (QStringList{"entry1", "entry3", "entry4"}));
    Core->SelectRow(3);
    Core->MoveDown();  // at the bottom: nothing moves
    Core->MoveUp();
    EXPECT_EQ(titles(), (QStringList{"entry1", "entry4", "entry3"}));
    EXPECT_EQ(Core->SelectedRow(), 2);
    Core->SelectRow(3);
    Core->Remove();  // the last one: the selection moves up with the list's end
    EXPECT_EQ(Core->SelectedRow(), 2);
    Core->Remove();
    Core->Remove();  // the only entry: as Clear All
    EXPECT_TRUE(Core->AudioFiles().empty());
    EXPECT_EQ(Core->SelectedRow(), 0);
}

TEST_F(TMainCoreTest, OnlyOggSourcesChooseTheirProfile) {
    const QString wav = Tone("core_src.wav", 1);
    const std::string ogg = test::MakeTone("song.ogg", 1000, 1, 44100, 2, "-c:a libvorbis");
    const std::string upper = test::MakeMedia("song.OGG", "-i " + test::ShellQuote(ogg) + " -c copy -f ogg");
    Add({QString::fromStdString(ogg), QString::fromStdString(upper), wav});
    Core->SetApplyToAll(false);
    Core->SelectRow(1);
    EXPECT_TRUE(Core->ProfileComboEnabled());
    Core->SelectProfile(0);  // an Ogg source may become MP3
    EXPECT_EQ(Core->AudioFiles()[0].ProfileInd, 0);
    Core->SelectRow(2);  // song.OGG: the extension test minds case
    EXPECT_FALSE(Core->ProfileComboEnabled());
    EXPECT_EQ(Core->AudioFiles()[1].ProfileInd, 1);  // the first ".ogg" profile
    EXPECT_EQ(Core->ProfileComboIndex(), 1);
    Core->SelectRow(3);
    EXPECT_FALSE(Core->ProfileComboEnabled());
    EXPECT_EQ(Core->AudioFiles()[2].ProfileInd, 1);

    // Without any Ogg profile the entry keeps its profile, and the box is still locked.
    TTestView view;
    TMainCore plain(view);
    ASSERT_TRUE(plain.Initialize(test::WriteTestCatalogue(Dir, false)));
    plain.AddFiles({wav});
    ASSERT_TRUE(Pump([&] { return !plain.AddingFiles(); }));
    plain.SelectRow(1);
    EXPECT_FALSE(plain.ProfileComboEnabled());
    EXPECT_EQ(plain.AudioFiles()[0].ProfileInd, 0);
}

TEST_F(TMainCoreTest, ProfileChoicesAndSettingsEditsReachEveryEntry) {
    const QString t = Tone("core_three_min.wav", 180);
    Add({t, t});
    EXPECT_DOUBLE_EQ(Core->AudioFiles()[0].EstimatedSize, 2.8125);  // MP3 at 128000
    Core->SelectProfile(2);  // apply to all is on: both entries
    EXPECT_EQ(Core->AudioFiles()[0].ProfileInd, 2);
    EXPECT_EQ(Core->AudioFiles()[1].ProfileInd, 2);
    EXPECT_DOUBLE_EQ(Core->AudioFiles()[1].EstimatedSize, 64000.0 / 1000 / 8 * 180 / 1024);
    Core->SelectProfile(0);
    const TComboState& rates = Core->SettingsCombo(TMainCore::scAudioBitRate);
    EXPECT_EQ(rates.Items, (QStringList{"128 kbps", "192 kbps"}));
    EXPECT_EQ(rates.Selected, 0);
    EXPECT_EQ(Core->SettingsCombo(TMainCore::scSampleRate).Selected, 0);
    Core->ChooseSetting(TMainCore::scAudioBitRate, 1);
    EXPECT_EQ(Core->Profiles()[0].AudioBitRate, "192000");
    EXPECT_EQ(Core->LastEditedProfileIndex(), 0);
    EXPECT_DOUBLE_EQ(Core->AudioFiles()[0].EstimatedSize, 192000.0 / 1000 / 8 * 180 / 1024);
    Core->ChooseSetting(TMainCore::scChannel, 5);  // past the list: reported, the rest kept
    EXPECT_EQ(View.ErrorWindows, QStringList{"Error setting profile"});
    EXPECT_EQ(Core->Profiles()[0].Channel, "2");

    // The edit survives a restart through the settings.
    Core->Close();
    TTestView view;
    TMainCore again(view);
    ASSERT_TRUE(again.Initialize(test::WriteTestCatalogue(Dir)));
    EXPECT_EQ(Core->Profiles()[0].AudioBitRate, "192000");
    EXPECT_EQ(again.LastEditedProfileIndex(), 0);
    EXPECT_EQ(again.RecentProfileIndex(), 0);
}

TEST_F(TMainCoreTest, SeparateModeConvertsEachTrimmedEntry) {
    const QString a = Tone("core_conv_a.wav", 3, 1000);
    const QString b = Tone("core_conv_b.wav", 2, 500);
    Add({a, b});
    Core->SelectProfile(2);  // Ogg small: mono 22050 at 64 kb/s
    auto& files = Core->AudioFilesForTrim();
    files[0].TimeStart = 1000000;
    files[0].TimeEnd = 2500000;
    Core->Volume = 50;
    Core->StartConversion();
    EXPECT_EQ(View.ProgressRuns, 1);
    EXPECT_FALSE(View.ProgressOpen);
    EXPECT_EQ(View.Folders, QStringList{Dir});
    EXPECT_EQ(Core->ActionHistory().filter("-> Conversion successfully done.").size(), 1);
    ASSERT_EQ(View.Summaries.size(), 1);
    EXPECT_TRUE(View.Summaries[0].startsWith("2 converted, 0 failed, 0 skipped, in 0:0")) << View.Summaries[0].toStdString();
    EXPECT_TRUE(Core->ActionHistory().last().endsWith("-> " + View.Summaries[0]));
    for (const TAudioFile& f : Core->AudioFiles()) EXPECT_EQ(f.Status, "converted");
    EXPECT_EQ(View.Titles.first(), "Converting...");
    EXPECT_TRUE(View.Titles.contains("Converting \"core_conv_a.wav\" to \"core_conv_a.ogg\""));
    for (const auto& [c, t] : View.Gauges) {
        EXPECT_LE(c, 100);
        EXPECT_LE(t, 100);
    }
    const test::TAudioCheck outA = test::CheckAudio((Dir + "core_conv_a.ogg").toStdString());
    ASSERT_TRUE(outA.Ok) << outA.Error;
    EXPECT_EQ(outA.SampleRate, 22050);
    EXPECT_EQ(outA.Channels, 1);
    EXPECT_NEAR(outA.Duration, 1.5, 0.05);
    const test::TAudioCheck inA = test::CheckAudio(a.toStdString(), 1, 2);
    // Half the volume (-6 dB) of a stereo tone mixed down to one channel (+3 dB).
    EXPECT_NEAR(test::CheckAudio((Dir + "core_conv_a.ogg").toStdString(), 0.2, 1.2).RmsDb - inA.RmsDb, -3.01, 0.5);
    const test::TAudioCheck outB = test::CheckAudio((Dir + "core_conv_b.ogg").toStdString());
    ASSERT_TRUE(outB.Ok) << outB.Error;
    EXPECT_NEAR(outB.Duration, 2.0, 0.05);
    EXPECT_NEAR(outB.Frequency, 500, 5);
}

TEST_F(TMainCoreTest, JoinTakesTwentyEntriesAndRefusesTwentyOne) {
    const QString t = Tone("core_join.wav", 0.5);
    QStringList many;
    for (int i = 0; i < 21; ++i) many << t;
    Add(many);
    Core->Merge = true;
    Core->StartConversion();
    EXPECT_EQ(View.Warnings, QStringList{"Cannot merge more than 20 files."});
    EXPECT_EQ(View.ProgressRuns, 0);
    Core->Remove();
    ASSERT_EQ(Core->AudioFiles().size(), 20u);
    Core->SelectRow(3);
    Core->SelectProfile(0);  // a locked box still takes a choice made by program
    Core->StartConversion();
    EXPECT_EQ(View.ProgressRuns, 1);
    const test::TAudioCheck joined = test::CheckAudio((Dir + "Joined.mp3").toStdString());
    ASSERT_TRUE(joined.Ok) << joined.Error;
    // Each part ends on a whole encoder frame, so the joined file is a little longer.
    EXPECT_GE(joined.Duration, 9.95);
    EXPECT_LT(joined.Duration, 11.0);
}

TEST_F(TMainCoreTest, AMissingOutputFolderFallsBack) {
    Add({Tone("core_fallback.wav", 0.5)});
    Core->DestinationFolder = "";
    Core->OpenOutput = true;
    Core->StartConversion();
    const QString fallback = QDir::homePath() + "/corvane_temp";
    EXPECT_EQ(View.Warnings, QStringList{"Output folder does not exit. Converting to \"" + fallback + "\"."});
    EXPECT_EQ(Core->DestinationFolder, "");
    EXPECT_EQ(View.Folders, QStringList{fallback});
    EXPECT_TRUE(test::CheckAudio((fallback + "/core_fallback.ogg").toStdString()).Ok);  // the first Ogg profile
}

// A file gone since it was listed fails alone, with its reason in a plain message (no
// report form: the user can mend it); the other entries convert.
TEST_F(TMainCoreTest, AVanishedEntryFailsAloneAndTheOthersConvert) {
    const QString t = Tone("core_fail.wav", 0.5);
    Add({t, t, t});
    QFile::copy(t, Dir + "vanishing.wav");
    Add({Dir + "vanishing.wav"});
    Core->SetApplyToAll(true);
    Core->SelectRow(4);
    Core->MoveUp(), Core->MoveUp();  // now entry 2
    QFile::remove(Dir + "vanishing.wav");
    Core->OpenOutput = false;
    Core->StartConversion();
    ASSERT_TRUE(Pump([&] { return !Core->Converting(); }));
    EXPECT_TRUE(View.ErrorWindows.isEmpty()) << View.ErrorWindows.join('\n').toStdString();
    EXPECT_TRUE(View.Warnings.isEmpty()) << View.Warnings.join('\n').toStdString();
    ASSERT_EQ(View.Summaries.size(), 1);
    EXPECT_TRUE(View.Summaries[0].startsWith("3 converted, 1 failed, 0 skipped, in ")) << View.Summaries[0].toStdString();
    const QString reason = "No such file or directory (check that the file and the output folder are still there)";
    EXPECT_EQ(View.Failures, QStringList{"\"vanishing.wav\": " + reason});
    const std::vector<TAudioFile>& entries = Core->AudioFiles();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[1].Status, "failed");
    EXPECT_EQ(entries[1].StatusReason, reason);
    for (const size_t i : {0, 2, 3}) EXPECT_EQ(entries[i].Status, "converted");
    EXPECT_FALSE(View.ProgressOpen);
    for (const QString name : {"core_fail.ogg", "core_fail (2).ogg", "core_fail (3).ogg"}) {
        const test::TAudioCheck o = test::CheckAudio((Dir + name).toStdString());
        EXPECT_TRUE(o.Ok) << name.toStdString() << ": " << o.Error;
    }
    EXPECT_FALSE(QFile::exists(Dir + "vanishing.ogg"));
    const QStringList& log = Core->ActionHistory();
    EXPECT_EQ(log.filter("\"vanishing.wav\" could not be converted").size(), 1) << log.join('\n').toStdString();
    EXPECT_EQ(log.filter("successfully").size(), 0);
}

// When no entry can be set up, nothing runs and the message says why.
TEST_F(TMainCoreTest, WhenEveryEntryIsGoneNothingRunsAndTheMessageSaysWhy) {
    QFile::copy(Tone("core_gone.wav", 0.5), Dir + "gone.wav");
    Add({Dir + "gone.wav"});
    QFile::remove(Dir + "gone.wav");
    Core->OpenOutput = false;
    Core->StartConversion();
    ASSERT_TRUE(Pump([&] { return !Core->Converting(); }));
    EXPECT_TRUE(View.ErrorWindows.isEmpty());
    EXPECT_TRUE(View.Warnings.isEmpty());
    ASSERT_EQ(View.Summaries.size(), 1);
    EXPECT_TRUE(View.Summaries[0].startsWith("0 converted, 1 failed, 0 skipped, in 0:00"));
    EXPECT_EQ(View.Failures.size(), 1);
    EXPECT_TRUE(View.Failures.value(0).startsWith("\"gone.wav\": No such file or directory"));
    EXPECT_FALSE(View.ProgressOpen);
    EXPECT_EQ(Core->Encoder().TasksCount(), 0);
}

TEST_F(TMainCoreTest, CancelStopsTheRunAndSaysSo) {
    Add({QString::fromStdString(test::MakeTone("core_long.wav", 440, 120, 44100, 2, "-c:a pcm_s16le"))});
    Core->OpenOutput = false;
    // A re-run: the earlier output is kept whole, not replaced by the part converted.
    {
        QFile earlier(Dir + "core_long.ogg");
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("an earlier conversion");
    }
    // One encoder for the file, so that a pause holds all of it at its next packet. The
    // pause is taken while the converting thread waits for a report of some of the file
    // written, and the cancel comes while paused: however fast the machine, the file
    // cannot be finished first.
    Core->EveryCoreForOneFile = false;
    bool paused = false;
    View.OnReport = [&](const TTestView::TReport& AReport) {
        if (paused || AReport.Files.at(0).Percent <= 0) return;
        EXPECT_EQ(Core->PauseOrResume("Pause"), "Resume");
        paused = true;
    };
    View.DuringProgress = [&] {
        ASSERT_TRUE(Pump([&] { return paused; }));
        EXPECT_TRUE(Core->Encoder().Paused());
        EXPECT_EQ(Core->AudioFiles().at(0).Status, "converting");
        EXPECT_EQ(Core->PauseOrResume("Resume"), "Pause");
        EXPECT_FALSE(Core->Encoder().Paused());
        EXPECT_EQ(Core->PauseOrResume("Pause"), "Resume");
        Core->Cancel();
    };
    View.Answers = {ecReplace};  // asked about the earlier output
    Core->StartConversion();
    EXPECT_EQ(View.Asked, QStringList{"core_long.ogg +0"});
    EXPECT_FALSE(View.ProgressOpen);
    ASSERT_TRUE(Pump([&] { return View.Closes >= 2; }));  // Cancel's, then the all-over report's
    ASSERT_TRUE(Pump([&] { return !Core->Converting(); }));
    EXPECT_EQ(View.Summaries.value(0).section(", in ", 0, 0), "0 converted, 0 failed, 0 skipped, 1 stopped");
    EXPECT_EQ(Core->AudioFiles().at(0).Status, "stopped");
    const QStringList& log = Core->ActionHistory();
    EXPECT_EQ(log.filter("-> Conversion cancelled by user").size(), 1) << log.join('\n').toStdString();
    EXPECT_EQ(log.filter(QRegularExpression("core_long.ogg\" stopped: .*the file that was there is kept")).size(), 1)
        << log.join('\n').toStdString();
    EXPECT_EQ(log.filter("successfully").size(), 0);
    QFile earlier(Dir + "core_long.ogg");
    ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
    EXPECT_EQ(earlier.readAll(), "an earlier conversion");
}

TEST_F(TMainCoreTest, ATaskErrorBecomesAReportAndShutdownIsReplaceable) {
    Add({Tone("core_err.wav", 0.5)});
    Core->Profiles()[1].AudioCodecName = "pcm_s16le";  // Ogg files cannot hold it
    int shutdowns = 0;
    Core->ShutdownAction = [&] { ++shutdowns; };
    Core->ShutdownPC = true;
    Core->StartConversion();
    ASSERT_TRUE(Pump([&] { return shutdowns == 1; }));
    ASSERT_EQ(View.ErrorWindows.size(), 1);
    EXPECT_TRUE(View.ErrorWindows[0].startsWith("Conversion terminated with error: ")) << View.ErrorWindows[0].toStdString();
    EXPECT_EQ(shutdowns, 1);  // the all-over report still arrives
    EXPECT_TRUE(View.Folders.isEmpty());
}

TEST_F(TMainCoreTest, ErrorReportsGoToTheMailProgramWhenNoServerAnswers) {
    qputenv("VELOTUNE_REPORT_SERVER", "127.0.0.1");
    qputenv("VELOTUNE_REPORT_PORT", "9");  // nothing listens there
    qputenv("VELOTUNE_REPORT_FROM", "reports@example.org");
    qputenv("VELOTUNE_REPORT_TO", "support@example.org");
    View.SendReports = true;
    View.TypedName = "Ann";
    View.TypedEmail = "ann@example.org";
    View.TypedDetails = "It & broke\nagain";
    DefaultLogger()->SetTriggerEventInMainThread(false);
    FFLog(nullptr, llWarning, "abc");
    Core->LogAction("-> Started conversion");
    Core->SendErrorReport("Bad #1?", "CLM_Test");
    ASSERT_TRUE(Pump([&] { return !Core->SendingReport(); }));
    qunsetenv("VELOTUNE_REPORT_SERVER");
    const QStringList& body = Core->ReportBody();
    EXPECT_EQ(body.first(), "FFLOGGER HISTORY:");
    EXPECT_GE(body.filter(QRegularExpression("^#\\d+\\.4: abc$")).size(), 1) << body.join('\n').toStdString();
    EXPECT_TRUE(body.contains("LAST ERROR MESSAGE: Bad #1?"));
    EXPECT_TRUE(body.contains("CODE LINE MARK: CLM_Test"));
    EXPECT_TRUE(body.contains("USER NAME: Ann"));
    // The form was shown what goes out besides what the user types.
    EXPECT_EQ(View.WillSend.first(), "FFLOGGER HISTORY:");
    EXPECT_TRUE(View.WillSend.contains("LAST ERROR MESSAGE: Bad #1?"));
    EXPECT_FALSE(View.WillSend.contains("USER NAME: Ann"));
    ASSERT_EQ(View.Urls.size(), 1);
    const QUrl url(View.Urls[0]);
    EXPECT_EQ(url.scheme(), "mailto");
    EXPECT_TRUE(View.Urls[0].contains("%23")) << View.Urls[0].toStdString();  // "#" encoded, not a fragment
    EXPECT_FALSE(url.hasFragment());

    View.SendReports = false;  // Cancel: nothing recorded
    const int lines = Core->ReportBody().size();
    Core->SendErrorReport("Again", "CLM_Test");
    EXPECT_EQ(Core->ReportBody().size(), lines);
    EXPECT_EQ(View.Urls.size(), 1);
}

TEST(CoreStartup, TheOpenDialogFilterListsEveryFormat) {
    const QString filter = TMainCore::OpenDialogFilter();
    EXPECT_TRUE(filter.startsWith("All Supported Formats|*.aac;*.ac3;"));
    EXPECT_TRUE(filter.contains("|Audio Formats|*.aac;"));
    EXPECT_TRUE(filter.contains("|Video Formats|*.mod;*.mts; *.ts; *m2ts; *.tp;"));
    EXPECT_TRUE(filter.contains("|MP3 MPEG-1 layer 3 audio (*.mp3)|*.mp3;"));
    EXPECT_TRUE(filter.contains("|Video Object files (*.vob)|*.vob;"));
    for (const char* mask : {"*.opus;", "*.oga;", "*.aiff; *.aif;", "*.caf;", "*.m4b;", "*.webm;"})
        EXPECT_TRUE(filter.startsWith("All Supported Formats|") && filter.section('|', 1, 1).contains(mask)) << mask;
    EXPECT_TRUE(filter.endsWith("|All files (*)|*"));
    const QStringList names = TMainCore::OpenDialogNameFilters();
    ASSERT_EQ(names.size(), 3 + 22 + 18 + 1);
    EXPECT_EQ(names.last(), "All files (*)");
    EXPECT_EQ(names[3], "Advanced Audio Coding (*.aac)");
    EXPECT_EQ(names[26], "High-definition files (*.mts *.ts *m2ts *.tp)");
    EXPECT_TRUE(TMainCore::GetWindowsVersionText().contains(" Version "));
}

TEST_F(TMainCoreTest, TheProgressWindowShowsWhileTheTasksAreSetUpAndCanCancelThem) {
    // Thirty entries take a while to open; the window is there at once, and a Cancel
    // then leaves no output behind, not even an empty one.
    const QString t = Tone("core_setup.wav", 1);
    QStringList many;
    for (int i = 0; i < 30; ++i) many << t;
    Add(many);
    Core->OpenOutput = false;
    bool setUpWhenShown = true;
    View.DuringProgress = [&] {
        setUpWhenShown = Core->Encoder().Working();
        Core->Cancel();
    };
    Core->StartConversion();
    EXPECT_FALSE(setUpWhenShown);
    ASSERT_TRUE(Pump([&] { return !Core->Converting(); }));
    EXPECT_EQ(Core->ActionHistory().filter("-> Conversion cancelled by user").size(), 1);
    EXPECT_EQ(View.Summaries.value(0).section(", in ", 0, 0), "0 converted, 0 failed, 0 skipped, 30 stopped");
    EXPECT_EQ(QDir(Dir).entryList({"*.ogg", ".*part-*"}, QDir::Files | QDir::Hidden).size(), 0);
    // And the next Start runs as usual.
    Core->ClearAll();
    Add({t});
    View.DuringProgress = nullptr;
    Core->StartConversion();
    ASSERT_TRUE(Pump([&] { return !Core->Converting(); }));
    EXPECT_TRUE(test::CheckAudio((Dir + "core_setup.ogg").toStdString()).Ok);
}

TEST_F(TMainCoreTest, OutputsNeverReplaceASourceOrEachOther) {
    // An Ogg source converted to Ogg into its own folder would be its own output; two
    // sources of one name in different folders would share one output.
    QDir().mkpath(Dir + "d1");
    QDir().mkpath(Dir + "d2");
    const QString ogg = QString::fromStdString(test::MakeTone("core_self.ogg", 440, 2, 44100, 2, "-c:a libvorbis"));
    QFile::copy(ogg, Dir + "song.ogg");
    QFile::copy(Tone("core_same_a.wav", 1, 440), Dir + "d1/a.wav");
    QFile::copy(Tone("core_same_b.wav", 2, 880), Dir + "d2/a.wav");
    const QByteArray before = [&] {
        QFile f(Dir + "song.ogg");
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    Add({Dir + "song.ogg", Dir + "d1/a.wav", Dir + "d2/a.wav"});
    Core->SelectProfile(1);  // Ogg for all
    Core->OpenOutput = false;
    Core->StartConversion();
    ASSERT_TRUE(Pump([&] { return !Core->Converting(); }));
    QFile f(Dir + "song.ogg");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);  // the source is untouched
    ASSERT_EQ(View.Warnings.size(), 1);
    EXPECT_TRUE(View.Warnings[0].contains("would replace a source")) << View.Warnings[0].toStdString();
    const test::TAudioCheck first = test::CheckAudio((Dir + "a.ogg").toStdString());
    const test::TAudioCheck second = test::CheckAudio((Dir + "a (2).ogg").toStdString());
    ASSERT_TRUE(first.Ok && second.Ok) << first.Error << second.Error;
    EXPECT_NEAR(first.Frequency, 440, 5);
    EXPECT_NEAR(second.Frequency, 880, 5);
    EXPECT_EQ(Core->ActionHistory().filter("a (2).ogg").size(), 1);
    EXPECT_EQ(View.Summaries.value(0).section(", in ", 0, 0), "2 converted, 1 failed, 0 skipped");
    EXPECT_EQ(Core->AudioFiles().at(0).Status, "failed");
    EXPECT_TRUE(Core->AudioFiles().at(0).StatusReason.contains("would replace a source"));
}

TEST_F(TMainCoreTest, ASourceOfUnknownLengthConvertsWhole) {
    // Matroska written to a pipe states no duration.
    const std::string wav = test::MakeTone("core_piped_src.wav", 440, 3, 44100, 2, "-c:a pcm_s16le");
    const std::string piped = test::MakeWith("core_piped_vorbis.mkv", "ffmpeg -v error -i " + test::ShellQuote(wav) +
                                                                   " -c:a libvorbis -f matroska - > %out");
    Add({QString::fromStdString(piped)});
    ASSERT_EQ(Core->AudioFiles().size(), 1u);
    EXPECT_EQ(Core->AudioFiles()[0].TrimmedLength, 0);
    Core->OpenOutput = false;
    Core->StartConversion();
    ASSERT_TRUE(Pump([&] { return !Core->Converting(); }));
    const test::TAudioCheck o = test::CheckAudio((Dir + "core_piped_vorbis.ogg").toStdString());
    ASSERT_TRUE(o.Ok) << o.Error;
    EXPECT_NEAR(o.Duration, 3.0, 0.01);
    for (const auto& [c, t] : View.Gauges) EXPECT_TRUE(c == -1 || c == 0) << c;  // never a made-up figure
}

TEST_F(TMainCoreTest, ATaskErrorKeepsTheWindowUntilTheOthersAreDone) {
    // The second of three entries fails when its turn comes (its profile's encoder
    // writes nothing an Ogg file can hold); the other two convert, the window stays to
    // the end, and one report follows.
    QStringList sources;
    for (const char* name : {"core_e1.ogg", "core_e2.ogg", "core_e3.ogg"})
        sources << QString::fromStdString(test::MakeTone(name, 440, 1, 44100, 2, "-c:a libvorbis"));
    Add(sources);
    Core->SetApplyToAll(false);
    Core->SelectRow(2);
    Core->SelectProfile(2);
    Core->Profiles()[2].AudioCodecName = "pcm_s16le";
    Core->OpenOutput = false;
    // When the window closes, every entry has ended: the failure did not close it early.
    QStringList statusesAtClose;
    View.BeforeClose = [&] {
        for (const TAudioFile& f : Core->AudioFiles()) statusesAtClose << f.Status;
        Core->StartConversion();  // pressed again before the run has ended: nothing happens, nothing throws
    };
    Core->DestinationFolder = Dir + "out";
    QDir().mkpath(Dir + "out");
    Core->StartConversion();
    ASSERT_TRUE(Pump([&] { return !Core->Converting(); }));
    EXPECT_EQ(statusesAtClose, QStringList({"converted", "failed", "converted"}));
    EXPECT_EQ(View.Closes, 1);
    EXPECT_EQ(View.ProgressRuns, 1);
    ASSERT_EQ(View.ErrorWindows.size(), 1);
    EXPECT_TRUE(View.ErrorWindows[0].startsWith("Conversion terminated with error: "));
    // The others keep the first profile (MP3).
    EXPECT_TRUE(test::CheckAudio((Dir + "out/core_e1.mp3").toStdString()).Ok);
    EXPECT_TRUE(test::CheckAudio((Dir + "out/core_e3.mp3").toStdString()).Ok);
    EXPECT_EQ(QDir(Dir + "out").entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST_F(TMainCoreTest, RenamingRefusesNamesOutsideTheFolder) {
    Add({Tone("core_rename.wav", 0.5)});
    for (const char* bad : {"../escaped", "a/b", "", "..", "."}) {
        Core->Rename(1, bad);
        EXPECT_EQ(Core->AudioFiles()[0].DestinationTitle, "core_rename") << bad;
    }
    EXPECT_EQ(View.Warnings.size(), 5);
    Core->Rename(1, "new name (live)");
    EXPECT_EQ(Core->AudioFiles()[0].DestinationTitle, "new name (live)");
}

TEST(CoreStartup, AFailedStartUpLeavesTheStoredSettingsAlone) {
    const QString dir = QString::fromStdString(test::MakeTempDir("core_settings_kept"));
    TSettingsValues stored;
    stored.OutputPath = dir;
    stored.RecentProfileIndex = 3;
    ASSERT_TRUE(WriteSettings(stored));
    {
        TTestView view;
        TMainCore core(view);
        EXPECT_FALSE(core.Initialize(dir + "no_such_catalogue.dat"));
        core.Close();
        core.StartConversion();  // no catalogue: nothing to convert to, and no crash
    }
    const TSettingsValues after = ReadSettings();
    EXPECT_EQ(after.OutputPath, dir);
    EXPECT_EQ(after.RecentProfileIndex, 3);
}

TEST(CoreStartup, UnreadableSettingsAreKeptAsideAndSaid) {
    const QString dir = QString::fromStdString(test::MakeTempDir("core_settings_bad"));
    const QString file = gQt->Home + ".config/Corvane/Corvane Velotune.ini";
    QDir(gQt->Home + ".config").removeRecursively();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
    QByteArray garbage(3000, '\0');
    std::mt19937 random(7);
    for (char& c : garbage) c = char(random());
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(garbage);
    }
    {
        TTestView view;
        TMainCore core(view);
        ASSERT_TRUE(core.Initialize(test::WriteTestCatalogue(dir)));
        ASSERT_EQ(view.Warnings.size(), 1);
        EXPECT_TRUE(view.Warnings[0].startsWith("The settings file " + file + " could not be read (it is not text). It "
                                                "was kept as " + file + ".bad, and the default settings are used."))
            << view.Warnings[0].toStdString();
        core.Close();  // saves the defaults
    }
    QFile kept(file + ".bad");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), garbage);
    EXPECT_TRUE(ReadSettings().OutputPath.has_value()) << "the new file holds the settings saved at exit";

    // A second unreadable file is kept beside the first.
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[General]\nthis line is no setting\n");
    }
    bool movedAside = false;
    EXPECT_TRUE(SetAsideUnreadableSettings(movedAside).contains("(line 2 is not a setting)"));
    EXPECT_TRUE(movedAside);
    EXPECT_TRUE(QFileInfo::exists(file + ".bad.2"));
    EXPECT_EQ(SetAsideUnreadableSettings(movedAside), QString());  // none there now
    QDir(gQt->Home + ".config").removeRecursively();
}

TEST_F(TMainCoreTest, TagsReachTheOutputOfEveryShippedProfile) {
    // Tagged files from other programs, converted through the window's path with every
    // profile of the catalogue that ships.
    Core = std::make_unique<TMainCore>(View);
    ASSERT_TRUE(Core->Initialize(ProfilesFileName()));
    Core->DestinationFolder = Dir;
    Core->OpenOutput = false;
    const std::string wav = test::MakeTone("core_tag_src.wav", 440, 1, 44100, 2, "-c:a pcm_s16le");
    const std::string q = test::ShellQuote(wav);
    const QString sources[] = {
        QString::fromStdString(test::MakeWith(
            "core_tagged_lame.mp3", "lame --quiet --add-id3v2 --tt Song --ta Band --tl Record --ty 2021 " + q + " %out")),
        QString::fromStdString(test::MakeWith(
            "core_tagged.flac", "flac -s -T TITLE=Song -T ARTIST=Band -T ALBUM=Record -T DATE=2021 -o %out " + q)),
        QString::fromStdString(test::MakeWith(
            "core_tagged_oggenc.ogg", "oggenc -Q -t Song -a Band -l Record -d 2021 -o %out " + q)),
        QString::fromStdString(test::MakeWith(
            "core_tagged_opusenc.opus",
            "opusenc --quiet --title Song --artist Band --album Record --date 2021 " + q + " %out")),
        // With a front cover, as lame writes it (ID3v2 APIC).
        QString::fromStdString(test::MakeWith("core_tagged_cover.mp3",
                                              "lame --quiet --add-id3v2 --tt Song --ta Band --tl Record --ty 2021 --ti " +
                                                  test::ShellQuote(test::MakeMedia("core_cover.jpg",
                                                      "-f lavfi -i color=c=red:s=64x64 -frames:v 1")) +
                                                  " " + q + " %out"))};
    const std::string coverFile = test::MakeMedia("core_cover.jpg", "-f lavfi -i color=c=red:s=64x64 -frames:v 1");
    std::ifstream coverStream(coverFile, std::ios::binary);
    const std::string cover((std::istreambuf_iterator<char>(coverStream)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(cover.empty());
    const auto& profiles = Core->Profiles();
    for (size_t p = 0; p < profiles.size(); ++p) {
        const QString folder = Dir + QString("p%1").arg(p);
        QDir().mkpath(folder);
        Core->DestinationFolder = folder;
        Core->ClearAll();
        Add({sources[0], sources[1], sources[2], sources[3], sources[4]});
        Core->SelectProfile(static_cast<int>(p));
        Core->StartConversion();
        ASSERT_TRUE(Pump([&] { return !Core->Converting(); }));
        ASSERT_TRUE(View.Failures.isEmpty()) << RunReport();
        for (const QString& source : sources) {
            const std::string out =
                (folder + "/" + QFileInfo(source).completeBaseName() + profiles[p].FormatExt).toStdString();
            SCOPED_TRACE(profiles[p].Title.toStdString() + ": " + out);
            AVFormatContext* ic = nullptr;
            ASSERT_EQ(ff::avformat_open_input(&ic, out.c_str(), nullptr, nullptr), 0) << RunReport();
            ff::avformat_find_stream_info(ic, nullptr);
            auto tag = [&](const char* key) {
                const AVDictionaryEntry* e = ff::av_dict_get(ic->metadata, key, nullptr, 0);
                for (unsigned s = 0; !e && s < ic->nb_streams; ++s) e = ff::av_dict_get(ic->streams[s]->metadata, key, nullptr, 0);
                return std::string(e ? e->value : "");
            };
            EXPECT_EQ(tag("title"), "Song");
            EXPECT_EQ(tag("artist"), "Band");
            EXPECT_EQ(tag("album"), "Record");
            EXPECT_EQ(tag("date").substr(0, 4), "2021");
            // The front cover goes along where the source has one and the format holds one.
            std::string picture;
            for (unsigned s = 0; s < ic->nb_streams; ++s)
                if (ic->streams[s]->disposition & AV_DISPOSITION_ATTACHED_PIC)
                    picture.assign(reinterpret_cast<const char*>(ic->streams[s]->attached_pic.data),
                                   size_t(ic->streams[s]->attached_pic.size));
            if (source == sources[4])
                EXPECT_EQ(picture, cover) << "the cover's bytes";
            else
                EXPECT_TRUE(picture.empty());
            ff::avformat_close_input(&ic);
        }
    }
}

TEST_F(TMainCoreTest, RemovingAnEntryLeavesTheNextSelectedWithItsOwnProfileLock) {
    const QString ogg = QString::fromStdString(test::MakeTone("core_lock.ogg", 440, 1, 44100, 2, "-c:a libvorbis"));
    Add({ogg, Tone("core_lock.wav", 1)});
    Core->SelectRow(2);
    EXPECT_FALSE(Core->ProfileComboEnabled());  // a WAV source takes the first Ogg profile
    Core->Remove();
    ASSERT_EQ(Core->AudioFiles().size(), 1u);
    EXPECT_EQ(Core->SelectedRow(), 1);
    EXPECT_TRUE(Core->ProfileComboEnabled());  // the Ogg entry chooses again
}

// "Files converted at once": that many files run side by side, each with its line on the
// progress window, and the run's gauge only moves forward.
TEST_F(TMainCoreTest, FilesConvertedAtOnceRunSideBySideWithALineEach) {
    if (TMainCore::MaxFilesAtOnce() < 2) GTEST_SKIP() << "one core: one file at a time";
    const QString a = Tone("core_once_a.wav", 90, 1000);
    const QString b = Tone("core_once_b.wav", 90, 500);
    Add({a, b});
    Core->SelectProfile(2);  // Ogg small
    Core->OpenOutput = false;
    Core->Encoder().SetProgressInterval(100);
    for (const int atOnce : {1, 2}) {
        SCOPED_TRACE(atOnce);
        View.Reports.clear();
        Core->SetFilesAtOnce(atOnce);
        View.Answers = {ecReplace};  // the second run meets the first one's outputs
        Core->StartConversion();
        ASSERT_TRUE(Pump([&] { return !Core->Converting(); }));
        EXPECT_EQ(Core->ActionHistory().last(), Core->ActionHistory().last().section("-> ", 0, 0) + "-> " +
                                                    View.Summaries.value(View.Summaries.size() - 1));
        EXPECT_TRUE(View.Summaries.last().startsWith("2 converted, 0 failed, 0 skipped"));
        size_t most = 0;
        int lastTotal = 0;
        for (const auto& r : View.Reports) {
            most = std::max(most, r.Files.size());
            EXPECT_GE(r.Total, lastTotal);
            lastTotal = r.Total;
            for (const TFileProgress& f : r.Files) EXPECT_TRUE(f.Percent >= 0 && f.Percent <= 100) << f.Percent;
        }
        EXPECT_EQ(most, size_t(atOnce));
        for (const char* name : {"core_once_a.ogg", "core_once_b.ogg"}) {
            const test::TAudioCheck c = test::CheckAudio((Dir + name).toStdString());
            ASSERT_TRUE(c.Ok) << c.Error;
            EXPECT_NEAR(c.Duration, 90, 0.05);
        }
        QFile::remove(Dir + "core_once_a.ogg");
        QFile::remove(Dir + "core_once_b.ogg");
    }
}

TEST_F(TMainCoreTest, FilesConvertedAtOnceIsKeptWithinTheCores) {
    Core->SetFilesAtOnce(0);
    EXPECT_EQ(Core->FilesAtOnce(), 1);
    Core->SetFilesAtOnce(1000);
    EXPECT_EQ(Core->FilesAtOnce(), TMainCore::MaxFilesAtOnce());
    Core->SetFilesAtOnce(1);
    Core->Close();
    TTestView view;
    TMainCore again(view);
    ASSERT_TRUE(again.Initialize(test::WriteTestCatalogue(Dir)));
    EXPECT_EQ(again.FilesAtOnce(), 1);
}

// A re-run into the same folder meets the earlier outputs: the user says once what
// becomes of them (or of each one), and may have the answer remembered.
TEST_F(TMainCoreTest, OutputsThatExistAreReplacedSkippedOrKeptBesideAsTheUserSays) {
    Add({Tone("core_exist_a.wav", 0.5, 440), Tone("core_exist_b.wav", 0.5, 880)});
    Core->OpenOutput = false;
    const QStringList outputs{Dir + "core_exist_a.ogg", Dir + "core_exist_b.ogg"};
    auto contents = [](const QString& AFile) {
        QFile f(AFile);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    struct TCase {
        const char* Name;
        std::vector<TExistingChoice> Answers;
        bool ApplyToAll;
        QStringList Asked;
        QString Summary;              // "" when nothing ran
        std::vector<bool> Replaced;   // each earlier output
        QStringList Beside;           // new outputs next to the earlier ones
    };
    const TCase cases[] = {
        {"replace", {ecReplace}, true, {"core_exist_a.ogg +1"}, "2 converted, 0 failed, 0 skipped", {true, true}, {}},
        {"skip", {ecSkip}, true, {"core_exist_a.ogg +1"}, "0 converted, 0 failed, 2 skipped", {false, false}, {}},
        {"keep both",
         {ecKeepBoth},
         true,
         {"core_exist_a.ogg +1"},
         "2 converted, 0 failed, 0 skipped",
         {false, false},
         {"core_exist_a (2).ogg", "core_exist_b (2).ogg"}},
        {"each on its own",
         {ecSkip, ecKeepBoth},
         false,
         {"core_exist_a.ogg +1", "core_exist_b.ogg +0"},
         "1 converted, 0 failed, 1 skipped",
         {false, false},
         {"core_exist_b (2).ogg"}},
        {"cancel", {}, true, {"core_exist_a.ogg +1"}, "", {false, false}, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        for (const QString& f : QDir(Dir).entryList({"*.ogg"}, QDir::Files)) QFile::remove(Dir + f);
        for (const QString& f : outputs) {
            QFile earlier(f);
            ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
            earlier.write("an earlier conversion");
        }
        View.Asked.clear(), View.Summaries.clear();
        View.Answers = c.Answers;
        View.ApplyToAll = c.ApplyToAll;
        Core->StartConversion();
        ASSERT_TRUE(Pump([&] { return !Core->Converting(); }));
        EXPECT_EQ(View.Asked, c.Asked);
        EXPECT_EQ(View.Summaries.value(0).section(", in ", 0, 0), c.Summary);
        for (int i = 0; i < outputs.size(); ++i) {
            EXPECT_EQ(contents(outputs[i]) != "an earlier conversion", c.Replaced[size_t(i)]) << outputs[i].toStdString();
            if (c.Replaced[size_t(i)]) {
                EXPECT_TRUE(test::CheckAudio(outputs[i].toStdString()).Ok);
            }
        }
        QStringList beside = QDir(Dir).entryList({"*(2).ogg"}, QDir::Files, QDir::Name);
        EXPECT_EQ(beside, c.Beside);
        for (const QString& f : beside) EXPECT_TRUE(test::CheckAudio((Dir + f).toStdString()).Ok) << f.toStdString();
        for (const TAudioFile& f : Core->AudioFiles())
            if (c.Summary.isEmpty()) {
                EXPECT_EQ(f.Status, "-");  // a cancelled question changes nothing
            }
    }

    // Remembered, the answer is stored and no question is asked again.
    View.Answers = {ecSkip};
    View.Remember = true;
    Core->StartConversion();
    ASSERT_TRUE(Pump([&] { return !Core->Converting(); }));
    EXPECT_EQ(Core->ExistingOutputs, ecSkip);
    Core->SaveSettings();
    TTestView otherView;
    TMainCore again(otherView);
    ASSERT_TRUE(again.Initialize(test::WriteTestCatalogue(Dir)));
    EXPECT_EQ(again.ExistingOutputs, ecSkip);
    View.Asked.clear(), View.Summaries.clear();
    Core->StartConversion();
    ASSERT_TRUE(Pump([&] { return !Core->Converting(); }));
    EXPECT_TRUE(View.Asked.isEmpty());
    EXPECT_EQ(View.Summaries.value(0).section(", in ", 0, 0), "0 converted, 0 failed, 2 skipped");
    EXPECT_EQ(Core->AudioFiles().at(0).Status, "skipped");
    EXPECT_TRUE(Core->AudioFiles().at(0).StatusReason.endsWith("/core_exist_a.ogg\" exists already"))
        << Core->AudioFiles().at(0).StatusReason.toStdString();
}

// A folder added as a whole: its media files, by extension and (without one) by probing,
// in name order folder by folder; pictures and texts passed over, a broken file named as
// media said, links to folders not followed. With the structure kept, album folders stay
// album folders under the output folder.
TEST_F(TMainCoreTest, AFolderAddsItsMediaFilesAndTheirFoldersCanBeKept) {
    const QString music = Dir + "Music/";
    for (const char* sub : {"Album A", "Album B/Disc 1"}) ASSERT_TRUE(QDir().mkpath(music + sub));
    const std::string wav = test::MakeTone("core_folder.wav", 440, 0.5, 44100, 2, "-c:a pcm_s16le");
    ASSERT_EQ(test::Run("flac -s -f -o " + test::ShellQuote((music + "Album A/01 first.flac").toStdString()) + " " +
                        test::ShellQuote(wav)), 0);
    ASSERT_EQ(test::Run("oggenc -Q -o " + test::ShellQuote((music + "Album B/Disc 1/track").toStdString()) + " " +
                        test::ShellQuote(wav)), 0);  // no extension: found by probing
    QFile::copy(QString::fromStdString(wav), music + "Album A/02 second.WAV");
    QFile::copy(QString::fromStdString(wav), music + "Album A/.hidden.wav");
    for (const char* other : {"Album A/cover.jpg", "Album A/notes.txt", "Album B/readme", "broken.mp3"}) {
        QFile f(music + other);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("no sound in here");
    }
    ASSERT_TRUE(QFile::link(music, music + "Album B/loop"));
    Core->AddFolders({music});
    ASSERT_TRUE(Pump([&] { return !Core->AddingFiles(); }));
    EXPECT_EQ(View.Infos, QStringList{"File " + music + "broken.mp3 is not a valid media file or its format is not "
                                      "supported."});
    QStringList listed;
    for (const TAudioFile& f : Core->AudioFiles()) listed << f.Subfolder + "/" + f.SourceTitleExt;
    EXPECT_EQ(listed, QStringList({"Music/Album A/01 first.flac", "Music/Album A/02 second.WAV",
                                   "Music/Album B/Disc 1/track"}));

    const QString out = Dir + "out/";
    ASSERT_TRUE(QDir().mkpath(out));
    Core->DestinationFolder = out;
    Core->OpenOutput = false;
    Core->KeepFolders = true;
    Core->StartConversion();
    ASSERT_TRUE(Pump([&] { return !Core->Converting(); }));
    EXPECT_TRUE(View.Summaries.value(0).startsWith("3 converted, 0 failed, 0 skipped"));
    for (const char* made : {"Music/Album A/01 first.ogg", "Music/Album A/02 second.ogg", "Music/Album B/Disc 1/track.ogg"})
        EXPECT_TRUE(test::CheckAudio((out + made).toStdString()).Ok) << made;

    // Without it, everything goes to the output folder itself.
    Core->KeepFolders = false;
    Core->DestinationFolder = out + "flat";
    ASSERT_TRUE(QDir().mkpath(out + "flat"));
    Core->StartConversion();
    ASSERT_TRUE(Pump([&] { return !Core->Converting(); }));
    EXPECT_EQ(QDir(out + "flat").entryList(QDir::Files, QDir::Name),
              QStringList({"01 first.ogg", "02 second.ogg", "track.ogg"}))
        << RunReport();

    // A folder that holds nothing to convert says so.
    View.Infos.clear();
    ASSERT_TRUE(QDir().mkpath(Dir + "empty"));
    Core->AddFolders({Dir + "empty"});
    ASSERT_TRUE(Pump([&] { return !Core->AddingFiles(); }));
    EXPECT_EQ(View.Infos, QStringList{"The folder " + Dir + "empty holds no media files."});
}

// What the user can mend is said plainly, with what to do, and never opens the report
// form; what went wrong inside still does.
TEST_F(TMainCoreTest, ProblemsTheUserCanMendAreSaidPlainly) {
    QFile::copy(Tone("core_mend.wav", 0.5), Dir + "moved away.wav");
    Add({Dir + "moved away.wav"});
    QFile::remove(Dir + "moved away.wav");
    Core->SelectRow(1);
    TFileInfoTexts texts;
    EXPECT_FALSE(FileInformation(*Core, texts));
    EXPECT_TRUE(View.ErrorWindows.isEmpty()) << View.ErrorWindows.join('\n').toStdString();
    ASSERT_EQ(View.Warnings.size(), 1);
    EXPECT_TRUE(View.Warnings[0].contains("No such file or directory (check that the file and the output folder are "
                                          "still there)"))
        << View.Warnings[0].toStdString();

    Core->ReportProblem("Invalid data found when processing input", "CLM_Test");
    EXPECT_EQ(View.ErrorWindows, QStringList{"Invalid data found when processing input"});
    EXPECT_EQ(View.Warnings.size(), 1);
}

// A hundred and fifty entries run under a handle limit far below their count: a queued entry
// holds no open file, and every one converts.
TEST_F(TMainCoreTest, HundredsOfEntriesRunUnderALowHandleLimit) {
    const QString tone = Tone("core_many.wav", 0.2);
    QStringList many;
    for (int i = 0; i < 150; ++i) {
        const QString name = Dir + QString("many %1.wav").arg(i, 3, 10, QChar('0'));
        ASSERT_TRUE(QFile::link(tone, name));
        many << name;
    }
    Add(many);
    ASSERT_EQ(Core->AudioFiles().size(), 150u);
    QDir().mkpath(Dir + "out");
    Core->DestinationFolder = Dir + "out";
    Core->OpenOutput = false;
    rlimit was{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &was), 0);
    int open = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++open;
    rlimit low = was;
    low.rlim_cur = rlim_t(open + 50);  // a handful of files per running task, not one per entry
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    Core->StartConversion();
    const bool ended = Pump([&] { return !Core->Converting(); });
    setrlimit(RLIMIT_NOFILE, &was);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(View.Summaries.value(0).startsWith("150 converted, 0 failed, 0 skipped")) << View.Summaries.value(0).toStdString();
    EXPECT_TRUE(View.ErrorWindows.isEmpty()) << View.ErrorWindows.join('\n').toStdString();
    EXPECT_TRUE(test::CheckAudio((Dir + "out/many 149.ogg").toStdString()).Ok);
}

// The product's rule locks every source but Ogg to the first Ogg profile; the stored
// setting lifts it.
TEST_F(TMainCoreTest, AnyProfileLetsEverySourceChooseAndIsStored) {
    Add({Tone("core_any.wav", 0.5)});
    Core->SelectProfile(0);  // MP3
    Core->SelectRow(1);
    EXPECT_FALSE(Core->ProfileComboEnabled());
    EXPECT_EQ(Core->Profiles()[size_t(Core->CurrentProfileIndex())].FormatExt, ".ogg");
    Core->AnyProfile = true;
    Core->SelectProfile(0);
    Core->SelectRow(1);
    EXPECT_TRUE(Core->ProfileComboEnabled());
    EXPECT_EQ(Core->AudioFiles()[0].ProfileInd, 0);  // the choice stays
    Core->SaveSettings();
    TTestView otherView;
    TMainCore again(otherView);
    ASSERT_TRUE(again.Initialize(test::WriteTestCatalogue(Dir)));
    EXPECT_TRUE(again.AnyProfile);
}

// Every core for one file is on unless the user turned it off, which is kept.
TEST_F(TMainCoreTest, EveryCoreForOneFileIsOnUntilTurnedOffAndIsStored) {
    EXPECT_TRUE(Core->EveryCoreForOneFile);
    Core->EveryCoreForOneFile = false;
    Core->SaveSettings();
    TTestView otherView;
    TMainCore again(otherView);
    ASSERT_TRUE(again.Initialize(test::WriteTestCatalogue(Dir)));
    EXPECT_FALSE(again.EveryCoreForOneFile);
}
