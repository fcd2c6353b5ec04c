// The about window ("About"): version, the maker's home and support pages, the logo.
#pragma once

#include <QDialog>

class QLabel;
class QLayout;

namespace vt {

class TAboutWindow : public QDialog {
    Q_OBJECT
public:
    explicit TAboutWindow(QWidget* AParent = nullptr);
    static const char* const HomePageUrl;
    static const char* const SupportPageUrl;

    // The controls, named as the window's fields; the tests reach them through Controls().
    struct TControls {
        QLabel* lblVersion;
        QLabel* LogoImage;
    };
    const TControls& Controls() const { return FControls; }

protected:
    void showEvent(QShowEvent* AEvent) override;

private:
    QWidget* BuildLogo();
    QLayout* BuildTexts();

    TControls FControls;
};

}  // namespace vt
