/*
 * Asks the user whether to send an error report. It shows the message beside an error icon,
 * collects a name, an e-mail address and free-text details, and lets the user read the report
 * lines before sending. Ask fills the fields, runs the dialog modally, and copies the fields back
 * to the caller whichever button closed it; only Send makes it return true. ShowReport reads the
 * lines that Ask stored in FWillSend, so it shows what the current call will send.
 */
#include "ui/ErrorWindow.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "ui/Skin.h"

namespace vt {

namespace {
constexpr QSize kDesignedSize(377, 245);
}  // namespace

TErrorWindow::TErrorWindow(QWidget* AParent) : QDialog(AParent) {
    setObjectName("ErrorForm");
    setWindowTitle("Error!");
    ApplySkin(this);
    auto* window = new QVBoxLayout(this);
    window->setContentsMargins(10, 8, 10, 10);
    window->setSpacing(6);
    window->addLayout(BuildMessage());
    window->addLayout(BuildContact(), 1);
    window->addSpacing(4);
    window->addLayout(BuildButtons());
    FitDesignedSize(this, kDesignedSize);
}

// The icon with the message beside it, then what the report is for.
QLayout* TErrorWindow::BuildMessage() {
    auto* icon = new QLabel(this);
    icon->setObjectName("Image1");
    // The platform style's critical-message icon at 32 by 32, the same size as the label.
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(32, 32));
    icon->setFixedSize(32, 32);
    auto* caption = new QLabel("The following error occured:", this);
    caption->setObjectName("lblErrorCaption");
    QLabel* text = FControls.lblErrorText = new QLabel("...", this);
    text->setObjectName("lblErrorText");
    text->setStyleSheet("font-size: 10px;");
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The message can be selected and copied with the mouse but not edited.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setMinimumHeight(30);  // two lines; the whole message is in the tool tip

    // The three sentences as one paragraph, wrapped to the window's width.
    auto* explanation = new QLabel(QStringList{"Error report is generated. Please send it to developers to fix the problem.",
                                               "If you want to be notified when the problem is fixed,  you can leave",
                                               "your contact information. You can also provide details of the problem. "}
                                       .join(' '),
                                   this);
    explanation->setObjectName("lblExplanation");
    explanation->setWordWrap(true);
    // Word wrap lets the joined paragraph follow the window's width.
    explanation->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* message = new QVBoxLayout;
    message->setSpacing(1);
    message->addWidget(caption);
    message->addWidget(text, 1);
    auto* top = new QHBoxLayout;
    top->setSpacing(10);
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addLayout(message, 1);
    auto* layout = new QVBoxLayout;
    layout->setSpacing(3);
    layout->addLayout(top);
    layout->addWidget(explanation);
    return layout;
}

// The name and e-mail in a column at the left, the details at their right.
QLayout* TErrorWindow::BuildContact() {
    TControls& c = FControls;
    auto* nameCaption = new QLabel("Your Name:", this);
    c.edName = new QLineEdit(this);
    c.edName->setObjectName("edName");
    auto* emailCaption = new QLabel("Your E-Mail:", this);
    c.edEmail = new QLineEdit(this);
    c.edEmail->setObjectName("edEmail");
    auto* detailsCaption = new QLabel("Details:", this);
    c.memDetails = new QPlainTextEdit(this);
    c.memDetails->setObjectName("memDetails");
    c.memDetails->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    c.memDetails->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Details are not wrapped, and both scroll bars are always shown, so long lines scroll
    // sideways.
    c.memDetails->setLineWrapMode(QPlainTextEdit::NoWrap);
    c.memDetails->setMinimumHeight(72);
    nameCaption->setBuddy(c.edName);
    emailCaption->setBuddy(c.edEmail);
    detailsCaption->setBuddy(c.memDetails);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(1);
    grid->addWidget(nameCaption, 0, 0);
    grid->addWidget(c.edName, 1, 0);
    // A fixed 5-pixel row sits between the name box and the e-mail caption.
    grid->addItem(new QSpacerItem(0, 5, QSizePolicy::Minimum, QSizePolicy::Fixed), 2, 0);
    grid->addWidget(emailCaption, 3, 0);
    grid->addWidget(c.edEmail, 4, 0, Qt::AlignTop);
    grid->addWidget(detailsCaption, 0, 1);
    // Details span rows 1 to 5 of the second column, beside the whole left column, and row 5's
    // stretch gives any extra height to the details.
    grid->addWidget(c.memDetails, 1, 1, 5, 1);
    grid->setRowStretch(5, 1);
    // The left column keeps at least 140 pixels, and the details column takes the rest of the
    // width.
    grid->setColumnMinimumWidth(0, 140);
    grid->setColumnStretch(1, 1);
    return grid;
}

// What is sent at the left; Send and Cancel at the right.
QLayout* TErrorWindow::BuildButtons() {
    auto button = [this](const char* AName, const char* ACaption, int AWidth) {
        auto* b = new QPushButton(ACaption, this);
        b->setObjectName(AName);
        b->setMinimumSize(AWidth, 25);
        return b;
    };
    QPushButton* send = button("SendButton", "Send", 75);
    // Send is the default button, so Enter in the name or e-mail box sends the report.
    send->setDefault(true);
    QPushButton* cancel = button("CancelButton", "Cancel", 75);
    // What the report carries, shown before anything is sent.
    QPushButton* shown = button("ShowReportButton", "What is sent...", 110);
    // The report view opens on top of this dialog and returns to it; nothing is sent from there.
    connect(shown, &QPushButton::clicked, this, &TErrorWindow::ShowReport);
    connect(send, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    row->addWidget(shown);
    row->addStretch(1);
    row->addWidget(send);
    row->addWidget(cancel);
    return row;
}

void TErrorWindow::ShowReport() {
    // A local dialog run modally; it and its children are destroyed when ShowReport returns.
    QDialog shown(this);
    shown.setObjectName("ReportContents");
    shown.setWindowTitle("What the error report sends");
    auto* layout = new QVBoxLayout(&shown);
    auto* intro = new QLabel("The report sends these lines, and the name, e-mail address and details typed in "
                             "the form. Nothing is sent before you choose Send.",
                             &shown);
    intro->setWordWrap(true);
    // One report line per text line, read-only and unwrapped.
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
    FControls.lblErrorText->setText(AMessage);
    FControls.lblErrorText->setToolTip(AMessage);
    FControls.edName->setText(AName);
    FControls.edEmail->setText(AEmail);
    FControls.memDetails->setPlainText(ADetails);
    // Only Send accepts; Cancel, Escape and the frame's close reject.
    const bool send = exec() == QDialog::Accepted;
    // The typed values are copied back even on cancel, so the caller can pass them into a later
    // Ask.
    AName = FControls.edName->text();
    AEmail = FControls.edEmail->text();
    ADetails = FControls.memDetails->toPlainText();
    return send;
}

void TErrorWindow::showEvent(QShowEvent* AEvent) {
    FitDesignedSize(this, kDesignedSize, true);  // the designed height at each showing
    // The window is centred over its parent each time it is shown.
    CentreWindow(this, parentWidget());
    QDialog::showEvent(AEvent);
}

}  // namespace vt
