// The look shared by Velotune's windows: one style sheet stands for the skin, and the
// few pictures the windows draw (player buttons, row icon, trim handles) are painted
// here rather than shipped.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

class QWidget;

class QDialog;
class QPushButton;
class QToolButton;

namespace vt {

// The style sheet every window gets.
QString SkinStyleSheet();
// Gives a window the skin: style sheet and the small font the layouts are drawn for.
void ApplySkin(QWidget* AWindow);

// Places a window centred on its owner's window (or on the screen without one), kept
// inside the screen's free area.
void CentreWindow(QWidget* AWindow, QWidget* AOwner);

// Sizes a window its layout places: ASize, or what the layout needs where that is more,
// becomes its minimum and its height, and its width too unless AKeepWidth and it is
// wider already. The layout places the controls at once, shown or not.
void FitDesignedSize(QWidget* AWindow, QSize ASize, bool AKeepWidth = false);

enum class TGlyph { Play, Pause, Stop, SetStart, SetEnd, PlayTrimmed };
QIcon GlyphIcon(TGlyph AGlyph);
// A dialog's default OK button, 75 × 25 at least, that accepts the dialog.
QPushButton* OkButton(QDialog* ADialog);
// A player's 25 × 25 glyph button; its caption is its tooltip and accessible name.
QToolButton* GlyphButton(QWidget* AParent, const char* AName, TGlyph AGlyph, const char* ACaption);
QPixmap RowIcon();                  // the job grid's row icon, 16 × 14
QPixmap TrimHandle(bool ARight);    // a trim handle, 12 × 12

}  // namespace vt
