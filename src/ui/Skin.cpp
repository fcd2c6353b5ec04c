/*
 * Gives the application's windows their shared look and placement. One Qt style sheet styles
 * widgets by type and by object name, so the "#Name" rules apply only to widgets whose objectName
 * matches. CentreWindow and FitDesignedSize place and size a window from its frame and its
 * layout's size hints. The player glyphs, the grid's row icon and the trim handles are painted at
 * run time with QPainter onto small transparent pixmaps.
 */
#include "ui/Skin.h"

#include <QDialog>
#include <QFont>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QWidget>

namespace vt {

// A rule with two ids beats one with an id and a type, so "#BottomPanel #OutputSettingsTitle"
// gives that title back the normal 11px face, which the panel's condensed 10px QLabel rule would
// otherwise give it.
QString SkinStyleSheet() {
    return QStringLiteral(R"(
* { font-family: "DejaVu Sans", sans-serif; font-size: 11px; }
QDialog, QMainWindow, #MainClient { background: #eef2f6; }
QPushButton, QToolButton {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #fdfdfd, stop:1 #dfe6ee);
    border: 1px solid #9aaabb; border-radius: 3px; padding: 1px 4px; color: #1d2b3a;
}
QPushButton:hover, QToolButton:hover { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, stop:1 #cfe0f1); }
QPushButton:pressed, QToolButton:pressed, QToolButton:checked { background: #bcd3ea; }
QPushButton:disabled, QToolButton:disabled { color: #9aa3ad; border-color: #c4ccd4; background: #eceff2; }
#StartButton { font-size: 16px; font-weight: bold; color: #ffffff;
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #5aa0d8, stop:1 #2f6fa8); border-color: #285f90; }
#StartButton:hover { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #6cb0e6, stop:1 #3a7db8); }
#AddButton, #EditButton, #ClipButton, #SupportButton { font-size: 12px; font-weight: bold; }
#BottomPanel { background: #ffffff; border: 1px solid #b8c6d4; }
#BottomPanel QLabel, #BottomPanel QCheckBox { font-family: "DejaVu Sans Condensed", "Liberation Sans Narrow", sans-serif;
    font-size: 10px; }
#BottomPanel QCheckBox { spacing: 3px; }
#BottomPanel #OutputSettingsTitle { font-family: "DejaVu Sans", sans-serif; font-size: 11px; }
#BottomPanel QCheckBox::indicator { width: 12px; height: 12px; }
#lblExplanation { font-size: 10px; }
#OutputSettingsTitle { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #5aa0d8, stop:1 #3c7fba);
    color: #ffffff; font-weight: bold; }
QTableView { background: #ffffff; gridline-color: rgb(230, 230, 230); border: 1px solid #b8c6d4;
    selection-background-color: transparent; }
QHeaderView::section { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #f7f9fb, stop:1 #d6dfe8);
    color: #1d2b3a; border: none; border-right: 1px solid rgb(230, 230, 230); border-bottom: 1px solid #b8c6d4;
    padding: 0 2px; }
#GettingStartedPanel { background: #ffffff; border: 1px solid #b8c6d4; }
QProgressBar { border: 1px solid #9aaabb; border-radius: 2px; background: #ffffff; text-align: center; height: 16px; }
QProgressBar::chunk { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #7fbbe8, stop:1 #3c7fba); }
#TrimBackground { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #e6edf4, stop:1 #c9d6e3);
    border: 1px solid #9aaabb; }
#TrimmedTimeLine { background: rgb(60, 138, 191); border: none; }
#lblErrorCaption { font-weight: bold; }
a { color: #2f6fa8; }
)");
}

// Only the style sheet is set; the small font comes from the sheet's universal "*" rule, which
// every widget under this window inherits.
void ApplySkin(QWidget* AWindow) { AWindow->setStyleSheet(SkinStyleSheet()); }

void CentreWindow(QWidget* AWindow, QWidget* AOwner) {
    // With no screen at all, the free rectangle stays invalid and the window is centred without
    // being kept inside it.
    QScreen* screen = AOwner ? AOwner->screen() : AWindow->screen();
    const QRect free = screen ? screen->availableGeometry() : QRect();
    QRect r(QPoint(), AWindow->frameGeometry().size());
    // The owner's top-level window is used, so passing a child widget as the owner still centres
    // over the whole window.
    r.moveCenter(AOwner ? AOwner->window()->frameGeometry().center() : free.center());
    // The right and bottom edges are clamped first and the left and top edges last. A window
    // larger than the free area therefore ends with its top-left corner, and so its title bar, on
    // screen: a 2000-pixel-wide window on a 1920-pixel area ends at left 0 and runs past the right
    // edge.
    if (free.isValid()) {
        r.moveRight(std::min(r.right(), free.right()));
        r.moveBottom(std::min(r.bottom(), free.bottom()));
        r.moveLeft(std::max(r.left(), free.left()));
        r.moveTop(std::max(r.top(), free.top()));
    }
    AWindow->move(r.topLeft());
}

void FitDesignedSize(QWidget* AWindow, QSize ASize, bool AKeepWidth) {
    // The window must already have a layout; it is used without a null check.
    QLayout* layout = AWindow->layout();
    AWindow->ensurePolished();  // the skin's fonts, which the texts are measured in
    // Invalidating and activating after polishing makes the size hints use the skin's fonts rather
    // than the defaults.
    layout->invalidate();
    layout->activate();
    // expandedTo takes the larger size in each direction; for example, ASize 400 × 300 and a hint
    // of 450 × 280 give 450 × 300.
    QSize minimum = ASize.expandedTo(AWindow->minimumSizeHint());
    // Wrapped texts need more height than one line each at the width they get.
    if (layout->hasHeightForWidth())
        minimum.setHeight(std::max(minimum.height(), layout->minimumHeightForWidth(minimum.width())));
    AWindow->setMinimumSize(minimum);
    // The height always becomes the minimum; the width stays as it is only when AKeepWidth is set
    // and the window is already wider.
    AWindow->resize(AKeepWidth ? std::max(AWindow->width(), minimum.width()) : minimum.width(), minimum.height());
    // A hidden window and its panels get no resize events: their layouts place the
    // controls now, the window's first.
    QList<QLayout*> layouts{layout};
    // findChildren searches recursively, so the layouts of nested panels are activated too, after
    // the window's own layout.
    for (QWidget* child : AWindow->findChildren<QWidget*>())
        if (child->layout()) layouts << child->layout();
    for (QLayout* l : layouts) {
        l->invalidate();
        l->activate();
    }
}

QPushButton* OkButton(QDialog* ADialog) {
    // The dialog becomes the button's parent and owns it; the caller still has to put the button
    // into a layout.
    auto* ok = new QPushButton("OK", ADialog);
    ok->setObjectName("OKButton");
    ok->setMinimumSize(75, 25);
    // As the default button, it is pressed by Enter anywhere in the dialog.
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, ADialog, &QDialog::accept);
    return ok;
}

QToolButton* GlyphButton(QWidget* AParent, const char* AName, TGlyph AGlyph, const char* ACaption) {
    auto* b = new QToolButton(AParent);
    b->setObjectName(AName);
    b->setIcon(GlyphIcon(AGlyph));
    // The 25 × 25 size leaves room around the 16 × 16 icon for the sheet's border and padding.
    b->setFixedSize(25, 25);
    b->setToolTip(ACaption);
    b->setAccessibleName(ACaption);
    return b;
}

QIcon GlyphIcon(TGlyph AGlyph) {
    QPixmap pixmap(16, 16);
    // The shapes are filled with no outline, on a transparent background, so the button's gradient
    // shows around them.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2f, 0x5f, 0x8f));
    // A right-pointing triangle: the base runs along x0 from y 3 to y 13, and the tip sits at x1
    // on the middle line, y 8.
    auto triangle = [&](double x0, double x1) {
        QPainterPath path;
        path.moveTo(x0, 3);
        path.lineTo(x1, 8);
        path.lineTo(x0, 13);
        path.closeSubpath();
        p.drawPath(path);
    };
    switch (AGlyph) {
        case TGlyph::Play: triangle(4, 13); break;
        case TGlyph::Pause:
            p.drawRect(QRectF(4, 3, 3, 10));
            p.drawRect(QRectF(9, 3, 3, 10));
            break;
        case TGlyph::Stop: p.drawRect(QRectF(4, 4, 8, 8)); break;
        // SetStart is a bar followed by a triangle, and SetEnd is a triangle followed by a bar;
        // both triangles point right.
        case TGlyph::SetStart:
            p.drawRect(QRectF(3, 2, 2, 12));
            triangle(6, 13);
            break;
        case TGlyph::SetEnd:
            triangle(3, 10);
            p.drawRect(QRectF(11, 2, 2, 12));
            break;
        case TGlyph::PlayTrimmed:
            p.drawRect(QRectF(2, 2, 1.5, 12));
            p.drawRect(QRectF(12.5, 2, 1.5, 12));
            // The triangle between the two thin edge bars is painted in a lighter blue, the colour
            // of the sheet's #TrimmedTimeLine.
            p.setBrush(QColor(0x3c, 0x8a, 0xbf));
            triangle(5, 11.5);
            break;
    }
    // Any value without a case leaves the icon blank and transparent.
    return QIcon(pixmap);
}

QPixmap RowIcon() {
    QPixmap pixmap(16, 14);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x3c, 0x7f, 0xba));
    // a quaver: two heads joined by a beam
    p.drawEllipse(QRectF(2, 9, 5, 4));
    p.drawEllipse(QRectF(9, 8, 5, 4));
    p.drawRect(QRectF(5.5, 2, 1.5, 9));
    p.drawRect(QRectF(12.5, 1, 1.5, 9));
    QPainterPath beam;
    beam.moveTo(5.5, 2);
    beam.lineTo(14, 1);
    beam.lineTo(14, 3.5);
    beam.lineTo(5.5, 4.5);
    beam.closeSubpath();
    p.drawPath(beam);
    return pixmap;
}

QPixmap TrimHandle(bool ARight) {
    QPixmap pixmap(12, 12);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x1f, 0x4f, 0x7a), 1));
    // The right handle is orange and the left one blue; the shape is the same for both.
    p.setBrush(ARight ? QColor(0xe0, 0x7a, 0x2f) : QColor(0x3c, 0x8a, 0xbf));
    QPainterPath path;  // an upward arrow head with a foot
    // A pentagon with its point at the top centre, sides straight down from y 7 and a flat foot.
    // The half-pixel coordinates put the 1px pen on pixel centres, so the outline stays sharp.
    path.moveTo(6, 0.5);
    path.lineTo(11.5, 7);
    path.lineTo(11.5, 11.5);
    path.lineTo(0.5, 11.5);
    path.lineTo(0.5, 7);
    path.closeSubpath();
    p.drawPath(path);
    return pixmap;
}

}  // namespace vt
