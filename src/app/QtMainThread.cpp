#include "QtMainThread.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "Threads.h"

namespace vt {

void InstallQtMainThreadHooks() {
    SetMainThreadWakeUp([] {
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [] { ServiceMainThreadCalls(); }, Qt::QueuedConnection);
    });
    SetMainThreadEventPump([] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); });
}

}  // namespace vt
