// The about window ("About"): version, the maker's home and support pages, the logo.
#pragma once

#include <QDialog>

class QLabel;

namespace vt {

class TAboutWindow : public QDialog {
    Q_OBJECT
public:
    explicit TAboutWindow(QWidget* AParent = nullptr);
    QLabel* lblVersion;
    QLabel* LogoImage;
    static const char* const HomePageUrl;
    static const char* const SupportPageUrl;

protected:
    void showEvent(QShowEvent* AEvent) override;
};

}  // namespace vt
