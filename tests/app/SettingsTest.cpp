// The settings store under a temporary home (TempHomeMain): the eight values written and
// read back, wrong types read as absent, the default output folder made level by level,
// and a store that cannot be written.
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include "app/Settings.h"

#include "QtPrinters.h"
using namespace vt;

namespace {

QString Home() { return qEnvironmentVariable("HOME"); }

// The store's path is built from XDG_CONFIG_HOME, so the tests find the ini file wherever the test
// environment points that variable.
QString StoreFile() { return qEnvironmentVariable("XDG_CONFIG_HOME") + "/Corvane/Corvane Velotune.ini"; }

// Each test starts with no store and no documents folder.
struct TSettingsTest : ::testing::Test {
    // Stops unless HOME contains "home", so the recursive deletes below cannot reach a real user's
    // folders. It then removes the store's folder and Documents.
    void SetUp() override {
        ASSERT_TRUE(Home().contains("home")) << "not the test's home: " << Home().toStdString();
        QDir(qEnvironmentVariable("XDG_CONFIG_HOME") + "/Corvane").removeRecursively();
        QDir(Home() + "/Documents").removeRecursively();
    }
    // Writes raw ini text so that tests can check how ReadSettings treats hand-written values.
    static void WriteStore(const QByteArray& AText) {
        QDir().mkpath(qEnvironmentVariable("XDG_CONFIG_HOME") + "/Corvane");
        QFile f(StoreFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(AText);
    }
};

}  // namespace

// Each of the eight fields tests false when its key is missing from the store.
TEST_F(TSettingsTest, NothingStoredGivesEveryValueAbsent) {
    const TSettingsValues v = ReadSettings();
    EXPECT_FALSE(v.OutputPath || v.OpenAudioDialogPath || v.RecentProfileIndex || v.LastEditedProfileIndex ||
                 v.AudioCodecName || v.AudioBitRate || v.SampleRate || v.Channels);
}

// The comma and the non-ASCII letter check that paths survive ini quoting, and -1 checks a
// negative index.
TEST_F(TSettingsTest, WrittenValuesReadBackFromTheIniFileUnderTheirNames) {
    TSettingsValues v;
    v.OutputPath = Home() + "/Out, with comma";
    v.OpenAudioDialogPath = Home() + "/Music/Ä";
    v.RecentProfileIndex = 3;
    v.LastEditedProfileIndex = -1;
    v.AudioCodecName = "libvorbis";
    v.AudioBitRate = "128000";
    v.SampleRate = "44100";
    v.Channels = "2";
    QString error;
    ASSERT_TRUE(WriteSettings(v, &error)) << error.toStdString();
    ASSERT_TRUE(QFile::exists(StoreFile()));

    const TSettingsValues r = ReadSettings();
    EXPECT_EQ(r.OutputPath, v.OutputPath);
    EXPECT_EQ(r.OpenAudioDialogPath, v.OpenAudioDialogPath);
    EXPECT_EQ(r.RecentProfileIndex, 3);
    EXPECT_EQ(r.LastEditedProfileIndex, -1);
    EXPECT_EQ(r.AudioCodecName, "libvorbis");
    EXPECT_EQ(r.AudioBitRate, "128000");
    EXPECT_EQ(r.SampleRate, "44100");
    EXPECT_EQ(r.Channels, "2");

    // Opening the file directly checks the stored key names and that exactly eight keys were
    // written.
    QSettings ini(StoreFile(), QSettings::IniFormat);
    EXPECT_EQ(ini.allKeys().size(), 8);
    for (const char* name : {"OutputPath", "OpenAudioDialogPath", "recentprofileind", "lasteditedprofileind",
                             "audiocodecname", "audiobitrate", "samplerate", "channels"})
        EXPECT_TRUE(ini.contains(name)) << name;
}

// WriteSettings writes only the values that are set, so keys from the first write survive the
// second. AudioBitRate was never written and stays absent.
TEST_F(TSettingsTest, AbsentValuesLeaveWhatIsStored) {
    TSettingsValues first;
    first.OpenAudioDialogPath = "/music";
    first.LastEditedProfileIndex = 2;
    first.AudioCodecName = "libopus";
    ASSERT_TRUE(WriteSettings(first));
    TSettingsValues second;
    second.OutputPath = "/out";
    second.RecentProfileIndex = 1;
    ASSERT_TRUE(WriteSettings(second));
    const TSettingsValues r = ReadSettings();
    EXPECT_EQ(r.OutputPath, "/out");
    EXPECT_EQ(r.OpenAudioDialogPath, "/music");
    EXPECT_EQ(r.RecentProfileIndex, 1);
    EXPECT_EQ(r.LastEditedProfileIndex, 2);
    EXPECT_EQ(r.AudioCodecName, "libopus");
    EXPECT_FALSE(r.AudioBitRate);
}

// A list, an integer variant, non-numeric text and a byte array all read as absent. Plain numbers
// read as text for the string fields, and a quoted "48000" reads as a plain string.
TEST_F(TSettingsTest, AValueOfTheWrongTypeIsAbsent) {
    WriteStore("[General]\n"
               "OutputPath=a, b\n"                  // an unquoted comma reads as a list
               "OpenAudioDialogPath=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)\n"  // an integer variant
               "recentprofileind=two\n"
               "lasteditedprofileind=4\n"
               "audiocodecname=@ByteArray(aac)\n"
               "audiobitrate=96000\n"
               "samplerate=\"48000\"\n"
               "channels=1\n");
    const TSettingsValues r = ReadSettings();
    EXPECT_FALSE(r.OutputPath);
    EXPECT_FALSE(r.OpenAudioDialogPath);
    EXPECT_FALSE(r.RecentProfileIndex);
    EXPECT_EQ(r.LastEditedProfileIndex, 4);
    EXPECT_FALSE(r.AudioCodecName);
    EXPECT_EQ(r.AudioBitRate, "96000");
    EXPECT_EQ(r.SampleRate, "48000");
    EXPECT_EQ(r.Channels, "1");
}

TEST_F(TSettingsTest, AStoreThatCannotBeWrittenIsReported) {
    // A folder at the file's path makes the write fail; the folder is removed afterwards.
    QDir().mkpath(StoreFile());  // a folder where the file should be
    TSettingsValues v;
    v.RecentProfileIndex = 1;
    QString error;
    EXPECT_FALSE(WriteSettings(v, &error));
    EXPECT_EQ(error, "cannot write the settings file " + StoreFile() + " (access denied)");
    QDir(StoreFile()).removeRecursively();
}

// Only 5 (Documents) and 13 (Music) map to folders; the other numbers tried give an empty string.
TEST_F(TSettingsTest, SpecialFoldersByNumber) {
    EXPECT_EQ(GetSpecialFolder(5), QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    EXPECT_EQ(GetSpecialFolder(5), Home() + "/Documents");
    EXPECT_EQ(GetSpecialFolder(13), Home() + "/Music");
    for (int other : {0, 6, 14, 35, -1}) EXPECT_TRUE(GetSpecialFolder(other).isEmpty()) << other;
}

// Every missing level under HOME is created. A second call returns the same path and leaves the
// folder's contents in place.
TEST_F(TSettingsTest, TheDefaultOutputFolderIsMadeLevelByLevel) {
    const QString output = Home() + "/Documents/Corvane/Corvane Velotune/Output";
    EXPECT_FALSE(QDir(Home() + "/Documents").exists());
    EXPECT_EQ(PrepareDefaultOutputFolder(), output);
    EXPECT_TRUE(QDir(output).exists());
    // Present already: kept as it is, with what it holds.
    QFile keep(output + "/keep.ogg");
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.close();
    EXPECT_EQ(PrepareDefaultOutputFolder(), output);
    EXPECT_TRUE(QFile::exists(output + "/keep.ogg"));
}

// A file standing where a level should be stops the creation, so the result is empty; the file is
// then removed.
TEST_F(TSettingsTest, ALevelThatCannotBeMadeGivesNoFolder) {
    QDir().mkpath(Home() + "/Documents");
    QFile blocker(Home() + "/Documents/Corvane");  // a file where the folder should be
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_TRUE(PrepareDefaultOutputFolder().isEmpty());
    QFile::remove(Home() + "/Documents/Corvane");
}
