// Test main for the tests that use the user's settings file and folders: HOME and
// XDG_CONFIG_HOME point into a fresh folder of the build before anything reads them, so
// the real user's files are never touched.
#include <QByteArray>
#include <QDir>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

#include "Fixtures.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string home = vt::test::MakeTempDir("home");
    home.pop_back();  // no trailing "/": the paths the tests expect are the system's own
    QDir().mkpath(QString::fromStdString(home + "/.config"));
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    for (const char* v : {"XDG_DOCUMENTS_DIR", "XDG_MUSIC_DIR", "VELOTUNE_REPORT_SERVER", "VELOTUNE_REPORT_PORT",
                          "VELOTUNE_REPORT_USER", "VELOTUNE_REPORT_PASSWORD", "VELOTUNE_REPORT_FROM",
                          "VELOTUNE_REPORT_TO", "VELOTUNE_REPORT_TLS"})
        unsetenv(v);
    const int result = RUN_ALL_TESTS();
    QDir(QString::fromStdString(home)).removeRecursively();
    return result;
}
