#include "app/QtMainThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>
#include <vector>

#include "media/base/Threads.h"

namespace vt {

namespace {

// The event loops of the main-thread waits in progress, innermost last (main thread only).
std::vector<QEventLoop*>& WaitLoops() {
    static std::vector<QEventLoop*> loops;
    return loops;
}

// Posted by a wake: every wait in progress re-checks its condition (an outer wait's loop
// ends once the inner one has returned).
void EndWaitLoops() {
    for (QEventLoop* loop : WaitLoops()) loop->quit();
}

void PostToQt(void (*AWork)()) {
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, AWork, Qt::QueuedConnection);
}

}  // namespace

void InstallQtMainThreadHooks() {
    SetMainThreadWakeUp([] {
        PostToQt([] {
            ServiceMainThreadCalls();
            EndWaitLoops();
        });
    });
    SetMainThreadWaitLoop(
        [](std::chrono::milliseconds ATimeout) {
            QEventLoop loop;
            QTimer::singleShot(ATimeout, &loop, &QEventLoop::quit);
            WaitLoops().push_back(&loop);
            loop.exec();
            WaitLoops().pop_back();
        },
        [] { PostToQt(EndWaitLoops); });
}

}  // namespace vt
