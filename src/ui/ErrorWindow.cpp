#include "ErrorWindow.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "Skin.h"

namespace vt {

TErrorWindow::TErrorWindow(QWidget* AParent) : QDialog(AParent) {
    setObjectName("ErrorForm");
    setWindowTitle("Error!");
    ApplySkin(this);
    setFixedSize(377, 245);

    auto* icon = new QLabel(this);
    icon->setObjectName("Image1");
    icon->setGeometry(10, 10, 32, 32);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(32, 32));
    auto* caption = new QLabel("The following error occured:", this);
    caption->setObjectName("lblErrorCaption");
    caption->setGeometry(52, 8, 315, 16);
    lblErrorText = new QLabel("...", this);
    lblErrorText->setObjectName("lblErrorText");
    lblErrorText->setGeometry(52, 25, 315, 30);
    lblErrorText->setStyleSheet("font-size: 10px;");
    lblErrorText->setWordWrap(true);
    lblErrorText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblErrorText->setTextInteractionFlags(Qt::TextSelectableByMouse);

    // The three sentences as one paragraph, wrapped to the window's width.
    auto* explanation = new QLabel(QStringList{"Error report is generated. Please send it to developers to fix the problem.",
                                               "If you want to be notified when the problem is fixed,  you can leave",
                                               "your contact information. You can also provide details of the problem. "}
                                       .join(' '),
                                   this);
    explanation->setObjectName("lblExplanation");
    explanation->setGeometry(10, 58, 357, 54);
    explanation->setWordWrap(true);
    explanation->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* nameCaption = new QLabel("Your Name:", this);
    nameCaption->setGeometry(10, 114, 140, 15);
    edName = new QLineEdit(this);
    edName->setObjectName("edName");
    edName->setGeometry(10, 130, 140, 21);
    auto* emailCaption = new QLabel("Your E-Mail:", this);
    emailCaption->setGeometry(10, 157, 140, 15);
    edEmail = new QLineEdit(this);
    edEmail->setObjectName("edEmail");
    edEmail->setGeometry(10, 173, 140, 21);
    auto* detailsCaption = new QLabel("Details:", this);
    detailsCaption->setGeometry(162, 114, 200, 15);
    memDetails = new QPlainTextEdit(this);
    memDetails->setObjectName("memDetails");
    memDetails->setGeometry(162, 130, 205, 72);
    memDetails->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memDetails->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memDetails->setLineWrapMode(QPlainTextEdit::NoWrap);

    auto* send = new QPushButton("Send", this);
    send->setObjectName("SendButton");
    send->setGeometry(211, 210, 75, 25);
    send->setDefault(true);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("CancelButton");
    cancel->setGeometry(292, 210, 75, 25);
    // What the report carries, shown before anything is sent.
    auto* shown = new QPushButton("What is sent...", this);
    shown->setObjectName("ShowReportButton");
    shown->setGeometry(10, 210, 110, 25);
    connect(shown, &QPushButton::clicked, this, &TErrorWindow::ShowReport);
    connect(send, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TErrorWindow::ShowReport() {
    QDialog shown(this);
    shown.setObjectName("ReportContents");
    shown.setWindowTitle("What the error report sends");
    auto* layout = new QVBoxLayout(&shown);
    auto* intro = new QLabel("The report sends these lines, and the name, e-mail address and details typed in "
                             "the form. Nothing is sent before you choose Send.",
                             &shown);
    intro->setWordWrap(true);
    auto* text = new QPlainTextEdit(FWillSend.join('\n'), &shown);
    text->setObjectName("ReportText");
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto* close = new QDialogButtonBox(QDialogButtonBox::Close, &shown);
    connect(close, &QDialogButtonBox::rejected, &shown, &QDialog::reject);
    layout->addWidget(intro);
    layout->addWidget(text);
    layout->addWidget(close);
    shown.resize(640, 420);
    ApplySkin(&shown);
    shown.exec();
}

bool TErrorWindow::Ask(const QString& AMessage, QString& AName, QString& AEmail, QString& ADetails,
                       const QStringList& AWillSend) {
    FWillSend = AWillSend;
    lblErrorText->setText(AMessage);
    lblErrorText->setToolTip(AMessage);
    edName->setText(AName);
    edEmail->setText(AEmail);
    memDetails->setPlainText(ADetails);
    const bool send = exec() == QDialog::Accepted;
    AName = edName->text();
    AEmail = edEmail->text();
    ADetails = memDetails->toPlainText();
    return send;
}

void TErrorWindow::showEvent(QShowEvent* AEvent) {
    setFixedHeight(245);
    CentreWindow(this, parentWidget());
    QDialog::showEvent(AEvent);
}

}  // namespace vt
