// Shared by the window tests: a private home and settings folder, SDL's "disk" and
// "dummy" drivers, the shutdown replaced, desktop URLs recorded instead of opened, and
// bounded waits for modal windows.
#pragma once

#include <QApplication>
#include <QStringList>
#include <QtTest>
#include <functional>
#include <memory>

#include "app/Profiles.h"
#include "Fixtures.h"
#include "media/base/FFLoad.h"
#include "TestCatalogue.h"

namespace vt::test {

// Sets up the process before the QApplication exists (environment), and after it
// (main-thread hooks, URL recording). Returns the private home folder with "/".
QString PrepareUiTestEnvironment();
void AfterApplication();

// The URLs the windows asked the desktop to open, in order.
QStringList& OpenedUrls();

// Runs the event loop until ADone holds; false after ASeconds.
bool Pump(const std::function<bool()>& ADone, int ASeconds = 30);

// Runs AAction on the next modal window that opens (within ASeconds); the action
// closes it. Returns at once; the check happens in the event loop.
void WhenModal(const std::function<void(QWidget*)>& AAction, int ASeconds = 30);

// A main window over the test catalogue in a fresh folder ADir (named after the running
// test function), shown and exposed; null when any step fails.
template <typename TWindow>
std::unique_ptr<TWindow> ShowMainWindow(QString& ADir) {
    if (!FFLoader().Load(MediaLibraries)) return nullptr;
    ADir = QString::fromStdString(MakeTempDir(QTest::currentTestFunction()));
    auto window = std::make_unique<TWindow>();
    if (!window->Initialize(WriteTestCatalogue(ADir))) return nullptr;
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) return nullptr;
    return window;
}

}  // namespace vt::test

// A Qt Test main with the private environment.
#define VT_UI_TEST_MAIN(TestClass)                        \
    int main(int argc, char** argv) {                     \
        vt::test::PrepareUiTestEnvironment();             \
        QApplication app(argc, argv);                     \
        vt::test::AfterApplication();                     \
        TestClass test;                                   \
        return QTest::qExec(&test, argc, argv);           \
    }
