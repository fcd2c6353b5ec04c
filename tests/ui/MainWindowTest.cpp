#include <QApplication>
#include <QtTest>

#include "MainWindow.h"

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

QTEST_MAIN(TMainWindowTest)
#include "MainWindowTest.moc"
