// Error reports: the report mail over SMTP through libcurl, its mailto fallback, and the
// action line format.
#include "app/ErrorReport.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QSettings>
#include <QTime>
#include <QUrl>
#include <curl/curl.h>
#include <memory>
#include <mutex>

namespace vt {

namespace {

// Error text fragments the user can act on, each with its advice. Matching is by case-sensitive
// substring, and the first entry that matches wins.
const struct {
    const char* Cause;
    const char* Advice;
} kMendable[] = {
    {"No space left on device", "free some space on the output drive, or choose another output folder"},
    {"Disk quota exceeded", "free some space, or choose another output folder"},
    {"Read-only file system", "choose an output folder that can be written to"},
    {"Permission denied", "check that the file can be read and the output folder written to"},
    {"No such file or directory", "check that the file and the output folder are still there"},
    {"File too large", "choose an output folder on a drive that takes large files"},
    {"No sound device could be opened", "check that a sound device is connected and free, then play again"},
};

// What to do about a failure the user can mend; null for any other.
const char* MendAdvice(const QString& AError) {
    for (const auto& k : kMendable)
        if (AError.contains(QLatin1String(k.Cause))) return k.Advice;
    return nullptr;
}

// This text is both the mail's Subject header and the subject of the mailto link.
const char* const kSubject = "ERROR REPORT | Corvane Velotune";
const char* const kSeparator = "-------------------------";  // 25 hyphens

// The locale's long time format without its time zone ("t"), which the events log has
// never shown: "HH:mm:ss t" gives 14:03:22.
QString LongTimeFormat() {
    // The format is walked one character at a time, with single quotes opening and closing a
    // literal section, so a t inside quotes is kept. Each unquoted t is dropped, and the space it
    // leaves at the end is trimmed.
    const QString format = QLocale().timeFormat(QLocale::LongFormat);
    QString result;
    bool quoted = false;
    for (const QChar c : format) {
        if (c == u'\'') quoted = !quoted;
        if (!quoted && c == u't') continue;
        result.append(c);
    }
    return result.trimmed();
}

// One address for an envelope or a header: printable ASCII with one "@", nothing that
// could end a header, start another address or a comment.
bool PlainAddress(const QString& AAddress) {
    // There must be exactly one at sign, at neither end: "a@b" passes, while "@b", "a@" and
    // "a@b@c" fail. Any space, control character or non-ASCII character also fails.
    if (AAddress.count(u'@') != 1) return false;
    for (const QChar c : AAddress) {
        const char16_t u = c.unicode();
        if (u <= 32 || u >= 127) return false;
        if (QStringView(u"<>()[],;:\\\"").contains(c)) return false;
    }
    const qsizetype at = AAddress.indexOf(u'@');
    return at > 0 && at < AAddress.size() - 1;
}

// A host name or address literal for the server URL.
bool PlainHost(const QString& AHost) {
    // Accepted is a name of letters, digits, dots, underscores and hyphens, or a bracketed literal
    // of hex digits, colons and dots. Anything else, including a port or a path, is refused before
    // it can reach the URL.
    static const QRegularExpression host(QStringLiteral("^([A-Za-z0-9._-]+|\\[[0-9A-Fa-f:.]+\\])$"));
    return host.match(AHost).hasMatch();
}

void InitCurlOnce() {
    static std::once_flag once;
    // call_once runs the global set-up once per process; any other thread arriving meanwhile waits
    // until it is done.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TCurlDeleter {
    // One deleter type has an overload per handle kind, so each unique_ptr below calls the
    // matching libcurl free function.
    void operator()(CURL* ACurl) const { curl_easy_cleanup(ACurl); }
    void operator()(curl_mime* AMime) const { curl_mime_free(AMime); }
    void operator()(curl_slist* AList) const { curl_slist_free_all(AList); }
};

QString EnvironmentOr(const char* AName, const QString& AValue) {
    // An environment variable that is set wins over the stored setting.
    return qEnvironmentVariableIsSet(AName) ? qEnvironmentVariable(AName) : AValue;
}

bool Falsy(const QString& AText) {
    const QString t = AText.trimmed().toLower();
    return t == QLatin1String("0") || t == QLatin1String("false") || t == QLatin1String("no") ||
           t == QLatin1String("off") || t == QLatin1String("none");
}

bool Truthy(const QString& AText) {
    const QString t = AText.trimmed().toLower();
    return t == QLatin1String("1") || t == QLatin1String("true") || t == QLatin1String("yes") ||
           t == QLatin1String("on");
}

}  // namespace

bool UserCanMend(const QString& AError) { return MendAdvice(AError) != nullptr; }

// Example: "write failed: No space left on device" gains " (free some space on the output drive,
// or choose another output folder)". Text with no known cause comes back as it is.
QString PlainReason(const QString& AError) {
    const char* advice = MendAdvice(AError);
    return advice ? AError + " (" + advice + ")" : AError;
}

QString ActionLine(const QString& AText) {
    // The time is put in front with nothing between, so the caller's text brings its own
    // separator.
    return QLocale().toString(QTime::currentTime(), LongTimeFormat()) + AText;
}

TMailSettings ReadMailSettings() {
    QSettings store(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Corvane"),
                    QStringLiteral("Corvane Velotune"));
    store.beginGroup(QStringLiteral("ErrorReport"));
    auto text = [&](const char* AKey) { return store.value(QLatin1String(AKey)).toString(); };
    TMailSettings s;
    s.Server = EnvironmentOr("VELOTUNE_REPORT_SERVER", text("server")).trimmed();
    const QString port = EnvironmentOr("VELOTUNE_REPORT_PORT", text("port")).trimmed();
    bool ok = false;
    const int p = port.toInt(&ok, 10);
    // The port is kept only as a decimal from 1 to 65535; otherwise Port keeps the value
    // TMailSettings starts with.
    if (ok && p > 0 && p < 65536) s.Port = p;
    // User and password are taken untrimmed, unlike the server and the addresses.
    s.User = EnvironmentOr("VELOTUNE_REPORT_USER", text("user"));
    s.Password = EnvironmentOr("VELOTUNE_REPORT_PASSWORD", text("password"));
    s.From = EnvironmentOr("VELOTUNE_REPORT_FROM", text("from")).trimmed();
    s.To = EnvironmentOr("VELOTUNE_REPORT_TO", text("to")).trimmed();
    const QString tls = EnvironmentOr("VELOTUNE_REPORT_TLS", text("tls"));
    // A tls value that is neither truthy nor falsy, empty included, leaves both flags false, so a
    // login still demands TLS.
    s.Tls = Truthy(tls);
    s.PlainAllowed = Falsy(tls);
    return s;
}

QStringList ReportBlock(const QStringList& AActionHistory, const QString& AMessage, const QString& AMark,
                        const QString& AUserName, const QString& ADetails) {
    QStringList block;
    block << QLatin1String(kSeparator) << QStringLiteral("ACTION HISTORY:");
    block << AActionHistory;
    block << QLatin1String(kSeparator);
    block << QStringLiteral("LAST ERROR MESSAGE: ") + AMessage;
    block << QStringLiteral("CODE LINE MARK: ") + AMark;
    // The user name and the details appear only when they are not empty. The details are split on
    // CRLF, CR or LF, so each of their lines becomes a separate entry.
    if (!AUserName.isEmpty()) block << QStringLiteral("USER NAME: ") + AUserName;
    if (!ADetails.isEmpty()) {
        block << QStringLiteral("PROBLEM DETAILS:");
        static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
        block << ADetails.split(lineBreak);
    }
    return block;
}

bool SendReportMail(const TMailSettings& ASettings, const QString& ATypedEmail, const QStringList& ABody,
                    QString* AError, const std::atomic<bool>* ACancel) {
    // The password may be anywhere a server or the library echoes text back.
    auto fail = [&](QString AWhy) {
        // The masking applies to every failure message, including those built from the server's
        // reply.
        if (!ASettings.Password.isEmpty()) AWhy.replace(ASettings.Password, QStringLiteral("****"));
        if (AError) *AError = AWhy;
        return false;
    };
    // Every setting is checked before any network work, so a bad one fails at once with its own
    // message.
    if (!ASettings.Usable()) return fail(QStringLiteral("no mail server is set up for error reports"));
    if (!PlainHost(ASettings.Server))
        return fail(QStringLiteral("the report mail server \"%1\" is not a host name").arg(ASettings.Server));
    if (!PlainAddress(ASettings.From))
        return fail(QStringLiteral("the report sender \"%1\" is not a mail address").arg(ASettings.From));
    if (!PlainAddress(ASettings.To))
        return fail(QStringLiteral("the report recipient \"%1\" is not a mail address").arg(ASettings.To));

    InitCurlOnce();
    std::unique_ptr<CURL, TCurlDeleter> curl(curl_easy_init());
    if (!curl) return fail(QStringLiteral("cannot start the mail client"));
    CURL* c = curl.get();
    const QString url = QStringLiteral("smtp://%1:%2").arg(ASettings.Server).arg(ASettings.Port);
    const QByteArray urlBytes = url.toUtf8();
    const QByteArray user = ASettings.User.toUtf8(), password = ASettings.Password.toUtf8();
    // The envelope addresses are put in angle brackets, as MAIL FROM and RCPT TO take them.
    const QByteArray from = ('<' + ASettings.From + '>').toUtf8();
    const QByteArray to = ('<' + ASettings.To + '>').toUtf8();

    // Typed text reaches a header only as a checked address in Reply-To; the name and the
    // details stay in the body.
    const QString typed = ATypedEmail.trimmed();
    std::unique_ptr<curl_slist, TCurlDeleter> headers;
    auto header = [&](const QString& ALine) {
        // The list is handed into each append and its new head taken back, so the unique_ptr owns
        // the whole list.
        headers.reset(curl_slist_append(headers.release(), ALine.toUtf8().constData()));
    };
    header(QStringLiteral("Date: ") + QDateTime::currentDateTime().toString(Qt::RFC2822Date));
    header(QStringLiteral("From: <%1>").arg(ASettings.From));
    header(QStringLiteral("To: <%1>").arg(ASettings.To));
    header(QStringLiteral("Subject: ") + QLatin1String(kSubject));
    // Typed text must contain an at sign and pass PlainAddress. Otherwise no Reply-To is added and
    // the text appears in no header.
    if (typed.contains(u'@') && PlainAddress(typed)) header(QStringLiteral("Reply-To: <%1>").arg(typed));
    if (!headers) return fail(QStringLiteral("out of memory"));

    std::unique_ptr<curl_slist, TCurlDeleter> recipients(curl_slist_append(nullptr, to.constData()));
    std::unique_ptr<curl_mime, TCurlDeleter> mime(curl_mime_init(c));
    curl_mimepart* part = mime ? curl_mime_addpart(mime.get()) : nullptr;
    if (!recipients || !part) return fail(QStringLiteral("out of memory"));
    // Lines are joined with CRLF and end with one, the line ending SMTP uses.
    const QByteArray body = ABody.join(QStringLiteral("\r\n")).toUtf8() + "\r\n";
    curl_mime_data(part, body.constData(), static_cast<size_t>(body.size()));
    curl_mime_type(part, "text/plain; charset=utf-8");
    curl_mime_encoder(part, "quoted-printable");  // long lines and any bytes survive SMTP

    char errorBuffer[CURL_ERROR_SIZE] = {};
    // On failure libcurl writes its detailed message into this buffer, which is preferred to the
    // generic text for the code.
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(c, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 15L);  // a dead server must not hang the program
    // The whole exchange is cut off after 60 s, so a server that accepts the connection but never
    // answers still ends the call.
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
    // A password never crosses the network in the clear unless the settings say plainly
    // that the server offers nothing better.
    const bool login = !user.isEmpty();
    // Examples: tls "yes" demands TLS; a login with tls "no" allows plain text; a login with an
    // empty tls demands TLS; no login with an empty tls uses none.
    const bool requireTls = ASettings.Tls || (login && !ASettings.PlainAllowed);
    curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(requireTls ? CURLUSESSL_ALL : CURLUSESSL_NONE));
    if (ACancel) {
        // The progress callback is switched on only when there is a cancel flag. It is polled
        // during the transfer, and once the flag is true it returns 1, which aborts the transfer
        // and makes perform fail.
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, ACancel);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION,
                         +[](void* ACancelFlag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
                             return static_cast<const std::atomic<bool>*>(ACancelFlag)->load() ? 1 : 0;
                         });
    }
    if (!user.isEmpty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(c, CURLOPT_PASSWORD, password.constData());
    }
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());

    // This call blocks the calling thread until the mail is sent, fails, times out or is
    // cancelled.
    const CURLcode code = curl_easy_perform(c);
    if (code != CURLE_OK) {
        QString why = QString::fromUtf8(errorBuffer[0] ? errorBuffer : curl_easy_strerror(code)).trimmed();
        return fail(QStringLiteral("cannot send the error report through %1: %2").arg(url, why));
    }
    return true;
}

QString MailtoUrl(const QString& ATo, const QString& AMessage, const QString& AMark) {
    // The body holds only the message and the mark, followed by a prompt for the user's own
    // comment. The recipient is percent-encoded except for its at sign; the subject and the body
    // are encoded fully.
    const QString body = AMessage + QStringLiteral(" ;CODE LINE MARK:") + AMark +
                         QStringLiteral(";  YOUR COMMENT (DETAILS):");
    return QStringLiteral("mailto:") + QString::fromLatin1(QUrl::toPercentEncoding(ATo, "@")) +
           QStringLiteral("?subject=") + QString::fromLatin1(QUrl::toPercentEncoding(QLatin1String(kSubject))) +
           QStringLiteral("&body=") + QString::fromLatin1(QUrl::toPercentEncoding(body));
}

}  // namespace vt
