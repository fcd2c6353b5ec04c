#include <QtTest>

#include "MainWindow.h"
#include "UiTestSupport.h"

class TMainWindowTest : public QObject {
    Q_OBJECT
private slots:
    void showsItsTitle() {
        vt::TMainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.windowTitle(), QString("Corvane Velotune"));
    }
};

VT_UI_TEST_MAIN(TMainWindowTest)
#include "MainWindowTest.moc"
