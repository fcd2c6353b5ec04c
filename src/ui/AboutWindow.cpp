#include "AboutWindow.h"

#include <QDesktopServices>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QUrl>

#include "Folders.h"
#include "Skin.h"

namespace vt {

// The maker's pages (the same as the main window's Help menu points to).
const char* const TAboutWindow::HomePageUrl = "https://www.corvane.example/velotune/";
const char* const TAboutWindow::SupportPageUrl = "https://www.corvane.example/velotune/support/";

TAboutWindow::TAboutWindow(QWidget* AParent) : QDialog(AParent) {
    setObjectName("AboutForm");
    setWindowTitle("About");
    ApplySkin(this);
    setFixedSize(360, 235);

    auto* logoPanel = new QFrame(this);
    logoPanel->setObjectName("LogoPanel");
    logoPanel->setFrameShape(QFrame::StyledPanel);
    logoPanel->setGeometry(12, 12, 104, 104);
    LogoImage = new QLabel(logoPanel);
    LogoImage->setObjectName("LogoImage");
    LogoImage->setGeometry(4, 4, 96, 96);
    LogoImage->setAlignment(Qt::AlignCenter);
    // A missing picture leaves the panel empty; the window still shows.
    QPixmap logo(QString::fromStdString(ExeFolder()) + "velotune-profiles/logo.bmp");
    if (!logo.isNull()) LogoImage->setPixmap(logo.scaled(96, 96, Qt::KeepAspectRatio, Qt::SmoothTransformation));

    auto* title = new QLabel("Corvane Velotune", this);
    title->setObjectName("lblTitle");
    title->setStyleSheet("font-size: 16px; font-weight: bold;");
    title->setGeometry(130, 20, 220, 24);
    lblVersion = new QLabel(this);
    lblVersion->setObjectName("lblVersion");
    lblVersion->setText("Version 1.5");
    lblVersion->setGeometry(130, 48, 220, 18);

    auto link = [this](const char* ACaption, const char* AUrl, int ATop, const char* AName) {
        auto* caption = new QLabel(ACaption, this);
        caption->setGeometry(130, ATop, 70, 18);
        QString shown = QString(AUrl).remove("https://www.");
        if (shown.endsWith('/')) shown.chop(1);
        auto* label = new QLabel(QString("<a href=\"%1\">%2</a>").arg(AUrl, shown), this);
        label->setObjectName(AName);
        label->setGeometry(130, ATop + 18, 222, 18);
        label->setTextFormat(Qt::RichText);
        label->setOpenExternalLinks(false);
        connect(label, &QLabel::linkActivated, this, [](const QString& AHref) { QDesktopServices::openUrl(QUrl(AHref)); });
    };
    link("Home page:", HomePageUrl, 80, "lblHomePage");
    link("Support:", SupportPageUrl, 124, "lblSupport");

    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("OKButton");
    ok->setGeometry(273, 200, 75, 25);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

void TAboutWindow::showEvent(QShowEvent* AEvent) {
    setFixedHeight(235);
    CentreWindow(this, parentWidget());
    QDialog::showEvent(AEvent);
}

}  // namespace vt
