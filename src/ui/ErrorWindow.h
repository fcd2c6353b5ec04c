// The error report window ("Error!"): the message, the user's name, e-mail and details
// (kept from one report to the next), Send or Cancel.
#pragma once

#include <QDialog>
#include <QStringList>

class QLabel;
class QLayout;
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

    // The controls, named as the window's fields; the tests reach them through Controls().
    struct TControls {
        QLabel* lblErrorText;
        QLineEdit* edName;
        QLineEdit* edEmail;
        QPlainTextEdit* memDetails;
    };
    const TControls& Controls() const { return FControls; }

protected:
    void showEvent(QShowEvent* AEvent) override;

private:
    QLayout* BuildMessage();
    QLayout* BuildContact();
    QLayout* BuildButtons();

    TControls FControls;
    QStringList FWillSend;
};

}  // namespace vt
