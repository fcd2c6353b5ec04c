// The error report window ("Error!"): the message, the user's name, e-mail and details
// (kept from one report to the next), Send or Cancel.
#pragma once

#include <QDialog>
#include <QStringList>

class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace vt {

class TErrorWindow : public QDialog {
    Q_OBJECT
public:
    explicit TErrorWindow(QWidget* AParent = nullptr);
    // Shows it modally with the message; true for Send. The three texts are shown and
    // given back as the user left them; "What is sent..." shows AWillSend.
    bool Ask(const QString& AMessage, QString& AName, QString& AEmail, QString& ADetails,
             const QStringList& AWillSend = {});
    void ShowReport();
    QLabel* lblErrorText;
    QLineEdit* edName;
    QLineEdit* edEmail;
    QPlainTextEdit* memDetails;

protected:
    void showEvent(QShowEvent* AEvent) override;

private:
    QStringList FWillSend;
};

}  // namespace vt
