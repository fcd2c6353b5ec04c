// Error reports: the mail to the maker (SMTP with MIME through libcurl) and the mailto
// text of the fallback; the action line format of the events log.
#pragma once

#include <QString>
#include <QStringList>
#include <atomic>

namespace vt {

// "hh:mm:ss" (the locale's long time format) immediately followed by the text.
QString ActionLine(const QString& AText);

// Where reports go. Read from the settings file's group "ErrorReport" (keys "server",
// "port", "user", "password", "from", "to", "tls") or the environment
// (VELOTUNE_REPORT_SERVER, _PORT, _USER, _PASSWORD, _FROM, _TO, _TLS), the environment
// winning. Nothing is built in: without a server or a recipient no mail is tried.
struct TMailSettings {
    QString Server;
    int Port = 25;
    QString User;
    QString Password;  // never logged or shown
    QString From;      // the report account's own address
    QString To;        // the support mailbox
    bool Tls = false;  // STARTTLS required
    // "tls" says plainly that the server has none ("no", "none", "false", "0", "off").
    // Only then does a login (user and password) go over a plain connection.
    bool PlainAllowed = false;
    bool Usable() const { return !Server.isEmpty() && !To.isEmpty() && !From.isEmpty(); }
};
TMailSettings ReadMailSettings();

// A failure the user can mend (a file gone, a folder full or read-only, no right to
// write): the report form is not for those.
bool UserCanMend(const QString& AError);
// The failure with what to do about it when the user can mend it; else as it is.
QString PlainReason(const QString& AError);

// The report block appended to ReportBody when a report is sent: separator, action
// history, separator, last error, code line mark, user name and details when given.
QStringList ReportBlock(const QStringList& AActionHistory, const QString& AMessage, const QString& AMark,
                        const QString& AUserName, const QString& ADetails);

// Sends one mail: subject "ERROR REPORT | Corvane Velotune", From the account's address,
// Reply-To the typed address when it holds "@" (and no line break), the body lines as a
// MIME text part. False with the reason (never the password) on failure. A login
// requires STARTTLS unless the settings allow plain connections. Setting ACancel
// (from any thread) ends a send under way.
bool SendReportMail(const TMailSettings& ASettings, const QString& ATypedEmail, const QStringList& ABody,
                    QString* AError = nullptr, const std::atomic<bool>* ACancel = nullptr);

// "mailto:<to>?subject=...&body=<message> ;CODE LINE MARK:<mark>;  YOUR COMMENT (DETAILS):"
// with subject and body percent-encoded.
QString MailtoUrl(const QString& ATo, const QString& AMessage, const QString& AMark);

}  // namespace vt
