// The core's view for benchmarks: no windows, the progress window an event loop that
// runs until the core closes it; and a wait that keeps the event loop turning.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "app/MainCore.h"
#include "media/base/Threads.h"

namespace vt::bench {

struct TBenchView : IMainView {
    std::function<void()> DuringProgress;
    QEventLoop* Loop = nullptr;
    void ShowInformation(const QString&) override {}
    void ShowWarning(const QString& t) override { fprintf(stderr, "warning: %s\n", qPrintable(t)); }
    void ShowError(const QString& t) override { fprintf(stderr, "error: %s\n", qPrintable(t)); }
    void ShowMessage(const QString&, const QString&) override {}
    bool ShowErrorWindow(const QString&, QString&, QString&, QString&, const QStringList&) override { return true; }
    void RunProgressWindow() override {
        QEventLoop loop;
        Loop = &loop;
        if (DuringProgress) QTimer::singleShot(0, DuringProgress);
        loop.exec();
        Loop = nullptr;
    }
    void CloseProgressWindow() override {
        if (Loop) Loop->quit();
    }
    void ProgressChanged(const std::vector<TFileProgress>&, int, const QString&) override {}
    TExistingChoice AskExistingOutput(const QString&, int, bool&, bool&) override { return ecReplace; }
    QString Summary;
    void ShowRunSummary(const QString& ASummary, const QStringList&) override { Summary = ASummary; }
    void OpenFolder(const QString&) override {}
    void OpenUrl(const QString&) override {}
};

// Turns the event loop until ADone holds (at most 30 minutes).
inline bool Wait(const std::function<bool()>& ADone) {
    return WaitServicing(
        [&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            return ADone();
        },
        std::chrono::minutes(30));
}

}  // namespace vt::bench
