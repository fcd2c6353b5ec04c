#pragma once

#include <QMainWindow>

namespace vt {

// The main window: the job list, the settings panel, the player and the conversion.
class TMainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit TMainWindow(QWidget* parent = nullptr);
};

}  // namespace vt
