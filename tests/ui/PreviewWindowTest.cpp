// The conversion's preview window: pictures painted from a transcoding thread show in a
// window of their size over the others, captioned with their time; every bitmap depth
// shows its colours; dragging the picture moves the window; closing it turns the
// previewer off until the next run; a previewer that goes with pictures on their way
// drops them.
#include <QtTest>
#include <QtWidgets>
#include <thread>

#include "ui/PreviewWindow.h"
#include "UiTestSupport.h"

extern "C" {
#include <libavutil/avutil.h>
}

using vt::TBitmap;
using vt::TQtPreviewer;

namespace {

// A bitmap of one colour (red, green, blue) at a depth.
TBitmap Plain(int AWidth, int AHeight, int ABits, uint8_t AR, uint8_t AG, uint8_t AB) {
    TBitmap b;
    b.Width = AWidth;
    b.Height = AHeight;
    b.BitsPixel = ABits;
    // Bytes per pixel: 4 for 32 bits, 3 for 24, 1 for 8, and 2 for any other depth (here 16 and
    // 15).
    const int bytes = ABits == 32 ? 4 : ABits == 24 ? 3 : ABits == 8 ? 1 : 2;
    // Rows are padded to a multiple of 4 bytes; for example, 7 pixels at 24 bits take 21 bytes,
    // and (21 + 3) / 4 * 4 gives a stride of 24.
    b.Stride = (AWidth * bytes + 3) / 4 * 4;
    // The buffer starts zeroed, so the padding at the end of each row stays 0.
    b.Pixels.assign(size_t(b.Stride) * size_t(AHeight), 0);
    for (int y = 0; y < AHeight; ++y) {
        uint8_t* row = b.Pixels.data() + size_t(y) * size_t(b.Stride);
        for (int x = 0; x < AWidth; ++x) {
            uint8_t* p = row + x * bytes;
            switch (ABits) {
                // At 32 bits the bytes go blue, green, red, then an opaque 255 alpha; at 24 bits
                // this helper writes red, green, blue.
                case 32: p[0] = AB, p[1] = AG, p[2] = AR, p[3] = 255; break;
                case 24: p[0] = AR, p[1] = AG, p[2] = AB; break;
                case 16: {
                    // Packs 5 bits of red, 6 of green and 5 of blue, low byte first; 200, 100, 50
                    // become 25, 25, 6, which scale back to about 206, 101, 49.
                    const uint16_t w = uint16_t((AR >> 3) << 11 | (AG >> 2) << 5 | AB >> 3);
                    p[0] = uint8_t(w), p[1] = uint8_t(w >> 8);
                    break;
                }
                case 15: {
                    // Packs 5 bits per channel with the top bit unused; green 100 keeps 12 of 31,
                    // which scales back to about 99.
                    const uint16_t w = uint16_t((AR >> 3) << 10 | (AG >> 3) << 5 | AB >> 3);
                    p[0] = uint8_t(w), p[1] = uint8_t(w >> 8);
                    break;
                }
                // At 8 bits, and at any depth not matched above, only the red value is written.
                default: p[0] = AR; break;
            }
        }
    }
    return b;
}

// Paints from a thread of its own, as a transcoding thread would; the result of the call.
bool PaintFromWorker(TQtPreviewer& APreviewer, const TBitmap& ABitmap, int64_t APTS) {
    bool result = false;
    // join() returns only after the worker has stored the result, so the local is set before it is
    // read.
    std::thread([&] { result = APreviewer.PaintFrame(ABitmap, 1, APTS); }).join();
    return result;
}

}  // namespace

class TPreviewWindowTest : public QObject {
    Q_OBJECT
private slots:
    void aPicturePaintedFromAWorkerShowsWithItsTime() {
        TQtPreviewer previewer;
        // 1 h 2 min 3.456 s
        QVERIFY(PaintFromWorker(previewer, Plain(64, 48, 32, 255, 0, 0), 3723456000));
        // The paint reaches the window through the event loop, so QTRY_VERIFY keeps processing
        // events until the window exists and is shown.
        QTRY_VERIFY(previewer.Window() && previewer.Window()->isVisible());
        vt::TPreviewWindow& w = *previewer.Window();
        QCOMPARE(w.size(), QSize(64, 48));
        QCOMPARE(w.windowTitle(), QString("01:02:03.456"));
        QVERIFY(w.windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY((w.windowFlags() & Qt::Tool) == Qt::Tool);
        QCOMPARE(w.grab().toImage().pixelColor(10, 10), QColor(255, 0, 0));
        // A picture of another size resizes the window; no time reads "N/A".
        QVERIFY(PaintFromWorker(previewer, Plain(80, 60, 32, 0, 0, 255), AV_NOPTS_VALUE));
        QTRY_COMPARE(w.size(), QSize(80, 60));
        QCOMPARE(w.windowTitle(), QString("N/A"));
        // The point (70, 50) lies outside the old 64x48 picture, so its blue shows the new picture
        // fills the larger window.
        QCOMPARE(w.grab().toImage().pixelColor(70, 50), QColor(0, 0, 255));
    }

    void everyDepthShowsItsColours() {
        struct TCase {
            int Bits;
            QColor Want;
        };
        // 5- and 6-bit channels keep their top bits; grey keeps the first channel.
        for (const TCase& c : {TCase{32, QColor(200, 100, 50)}, TCase{24, QColor(200, 100, 50)},
                               TCase{16, QColor(206, 101, 49)}, TCase{15, QColor(206, 99, 49)},
                               TCase{8, QColor(200, 200, 200)}}) {
            const QImage image = vt::BitmapToImage(Plain(7, 3, c.Bits, 200, 100, 50));
            QVERIFY2(!image.isNull(), qPrintable(QString::number(c.Bits)));
            QCOMPARE(image.size(), QSize(7, 3));
            const QColor got = image.pixelColor(6, 2);
            // A margin of 8 per channel absorbs the rounding when 5- or 6-bit channels are widened
            // to 8 bits.
            QVERIFY2(std::abs(got.red() - c.Want.red()) <= 8 && std::abs(got.green() - c.Want.green()) <= 8 &&
                         std::abs(got.blue() - c.Want.blue()) <= 8,
                     qPrintable(QString("%1 bits: %2").arg(c.Bits).arg(got.name())));
        }
        TBitmap odd = Plain(4, 4, 24, 1, 2, 3);
        // An unsupported depth must give a null image, not a guess at the layout.
        odd.BitsPixel = 12;
        QVERIFY(vt::BitmapToImage(odd).isNull());
        TBitmap shortOne = Plain(4, 4, 24, 1, 2, 3);
        // Ten bytes is far short of 4 rows of 12 bytes, so the conversion must refuse the bitmap
        // rather than read past its end.
        shortOne.Pixels.resize(10);
        QVERIFY(vt::BitmapToImage(shortOne).isNull());
    }

    void draggingThePictureMovesTheWindow() {
        TQtPreviewer previewer;
        QVERIFY(PaintFromWorker(previewer, Plain(100, 80, 24, 0, 255, 0), 0));
        QTRY_VERIFY(previewer.Window() && previewer.Window()->isVisible());
        vt::TPreviewWindow& w = *previewer.Window();
        const QPoint start = w.pos();
        const QPointF inside(20, 20);
        const QPointF global = w.mapToGlobal(inside.toPoint());
        // sendEvent delivers each event at once, so the position can be checked right after the
        // release; only the global point moves, by (30, 15).
        QMouseEvent press(QEvent::MouseButtonPress, inside, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &press);
        QMouseEvent move(QEvent::MouseMove, inside, global + QPointF(30, 15), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(&w, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, inside, global + QPointF(30, 15), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &release);
        QCOMPARE(w.pos(), start + QPoint(30, 15));
    }

    void closingTurnsThePreviewOffUntilTheNextRun() {
        TQtPreviewer previewer;
        QVERIFY(PaintFromWorker(previewer, Plain(32, 32, 32, 9, 9, 9), 0));
        QTRY_VERIFY(previewer.Window() && previewer.Window()->isVisible());
        previewer.Window()->close();
        QVERIFY(previewer.Closed());
        // Once the window has been closed, a paint is refused; the wait lets anything queued run,
        // and the window must stay hidden.
        QVERIFY(!PaintFromWorker(previewer, Plain(32, 32, 32, 9, 9, 9), 40000));
        QTest::qWait(50);
        QVERIFY(!previewer.Window()->isVisible());
        previewer.Reopen();
        QVERIFY(PaintFromWorker(previewer, Plain(32, 32, 32, 9, 9, 9), 80000));
        QTRY_VERIFY(previewer.Window()->isVisible());
        // 80000 microseconds is 80 ms, shown as 00:00:00.080.
        QCOMPARE(previewer.Window()->windowTitle(), QString("00:00:00.080"));
    }

    void picturesOnTheirWayAreDroppedWithThePreviewer() {
        auto previewer = std::make_unique<TQtPreviewer>();
        for (int i = 0; i < 5; ++i) QVERIFY(PaintFromWorker(*previewer, Plain(16, 16, 32, 1, 2, 3), i * 40000));
        // All five paints are still queued when the previewer is destroyed; processEvents then
        // runs them, and none may leave a window behind.
        previewer.reset();  // before the queued paints ran
        QCoreApplication::processEvents();
        const QWidgetList tops = QApplication::topLevelWidgets();
        QVERIFY(std::none_of(tops.begin(), tops.end(), [](QWidget* AWidget) { return AWidget->objectName() == "PreviewForm"; }));
    }
};

VT_UI_TEST_MAIN(TPreviewWindowTest)
#include "PreviewWindowTest.moc"
