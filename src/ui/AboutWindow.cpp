#include "ui/AboutWindow.h"

#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "media/base/Folders.h"
#include "ui/Skin.h"

namespace vt {

// The maker's pages (the same as the main window's Help menu points to).
const char* const TAboutWindow::HomePageUrl = "https://www.corvane.example/velotune/";
const char* const TAboutWindow::SupportPageUrl = "https://www.corvane.example/velotune/support/";

namespace {
constexpr QSize kDesignedSize(360, 235);
}  // namespace

TAboutWindow::TAboutWindow(QWidget* AParent) : QDialog(AParent) {
    setObjectName("AboutForm");
    setWindowTitle("About");
    ApplySkin(this);
    QWidget* logo = BuildLogo();
    QLayout* texts = BuildTexts();
    QPushButton* ok = OkButton(this);

    // The logo at the left with the texts beside it; OK at the bottom right.
    auto* top = new QHBoxLayout;
    top->setSpacing(14);
    top->addWidget(logo, 0, Qt::AlignTop);
    top->addLayout(texts, 1);
    auto* window = new QVBoxLayout(this);
    window->setContentsMargins(12, 12, 12, 10);
    window->addLayout(top, 1);
    window->addWidget(ok, 0, Qt::AlignRight);
    FitDesignedSize(this, kDesignedSize);
}

// The picture in its panel. A missing picture leaves the panel empty; the window still shows.
QWidget* TAboutWindow::BuildLogo() {
    auto* panel = new QFrame(this);
    panel->setObjectName("LogoPanel");
    panel->setFrameShape(QFrame::StyledPanel);
    QLabel* image = FControls.LogoImage = new QLabel(panel);
    image->setObjectName("LogoImage");
    image->setFixedSize(96, 96);
    image->setAlignment(Qt::AlignCenter);
    QPixmap logo(QString::fromStdString(ExeFolder()) + "velotune-profiles/logo.bmp");
    if (!logo.isNull()) image->setPixmap(logo.scaled(96, 96, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(image);
    return panel;
}

// The name and version, then the maker's two pages, each under its caption.
QLayout* TAboutWindow::BuildTexts() {
    auto* title = new QLabel("Corvane Velotune", this);
    title->setObjectName("lblTitle");
    title->setStyleSheet("font-size: 16px; font-weight: bold;");
    FControls.lblVersion = new QLabel(this);
    FControls.lblVersion->setObjectName("lblVersion");
    FControls.lblVersion->setText("Version 1.5");
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 8, 0, 0);
    texts->setSpacing(4);
    texts->addWidget(title);
    texts->addSpacing(4);
    texts->addWidget(FControls.lblVersion);
    auto link = [this, texts](const char* ACaption, const char* AUrl, const char* AName) {
        QString shown = QString(AUrl).remove("https://www.");
        if (shown.endsWith('/')) shown.chop(1);
        auto* label = new QLabel(QString("<a href=\"%1\">%2</a>").arg(AUrl, shown), this);
        label->setObjectName(AName);
        label->setTextFormat(Qt::RichText);
        label->setOpenExternalLinks(false);
        connect(label, &QLabel::linkActivated, this, [](const QString& AHref) { QDesktopServices::openUrl(QUrl(AHref)); });
        texts->addSpacing(10);
        texts->addWidget(new QLabel(ACaption, this));
        texts->addWidget(label);
    };
    link("Home page:", HomePageUrl, "lblHomePage");
    link("Support:", SupportPageUrl, "lblSupport");
    texts->addStretch(1);
    return texts;
}

void TAboutWindow::showEvent(QShowEvent* AEvent) {
    FitDesignedSize(this, kDesignedSize, true);  // the designed height at each showing
    CentreWindow(this, parentWidget());
    QDialog::showEvent(AEvent);
}

}  // namespace vt
