// Error reports: the mail delivered to a real SMTP server on 127.0.0.1 (aiosmtpd, started
// here), typed text kept out of the headers, a server that is not there, the mail settings,
// the report block, the mailto text and the action line. Runs under a temporary home
// (TempHomeMain).
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <arpa/inet.h>
#include <cstdio>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/ErrorReport.h"
#include "Fixtures.h"

#include "QtPrinters.h"
using namespace vt;

namespace {

// The account that the test server is started with and that SettingsFor uses for both the login
// and the sender; several tests check that the password never appears in an error or in the stored
// message.
const char* const kUser = "reports@velotune.test";
const char* const kPassword = "qzxwvytu";

// Each test gets its own folder, named after the running test, for the server's port file, log and
// messages; file names are appended to it directly.
std::string TestDir() {
    return test::MakeTempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
}

QByteArray ReadFile(const QString& AName) {
    QFile f(AName);
    // An empty result when the file cannot be opened; the port loop reads that as 0 through toInt.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// aiosmtpd on a free loopback port for one test; stops when the test ends.
class TSmtpServer {
public:
    explicit TSmtpServer(const std::string& AFolder) : FFolder(QString::fromStdString(AFolder)) {
        // exec replaces the shell with the server, so pclose waits on the server itself. Its error
        // output goes to server.log, which the tests print when they fail.
        const std::string command = "exec /usr/bin/python3 " + test::ShellQuote(VT_SMTP_SERVER) + " " +
                                    test::ShellQuote(AFolder) + " " + test::ShellQuote(kUser) + " " +
                                    test::ShellQuote(kPassword) + " 2>" + test::ShellQuote(AFolder + "server.log");
        // Opened for writing: the test holds the server's standard input, and the destructor stops
        // the server by closing it.
        FPipe = popen(command.c_str(), "w");
        // It writes its port once it accepts connections (bounded wait; the server
        // starting at all is what is checked).
        for (int i = 0; i < 600 && FPort == 0; ++i) {
            FPort = ReadFile(FFolder + "port").toInt();
            if (FPort == 0) QThread::msleep(50);
        }
    }
    ~TSmtpServer() {
        if (FPipe) pclose(FPipe);  // closing its input stops it; pclose waits for it
    }
    int Port() const { return FPort; }
    QString Log() const { return QString::fromUtf8(ReadFile(FFolder + "server.log")); }
    // The summary of message N (from 1) as the server wrote it.
    QJsonObject Message(int AN) const {
        // A missing or unparsable file gives an empty object, so checks on a message that was
        // never written fail rather than crash.
        return QJsonDocument::fromJson(ReadFile(FFolder + QStringLiteral("message-%1.json").arg(AN))).object();
    }
    // Existence only: this is how the tests show that nothing was delivered.
    bool HasMessage(int AN) const { return QFile::exists(FFolder + QStringLiteral("message-%1.json").arg(AN)); }

private:
    QString FFolder;
    FILE* FPipe = nullptr;
    int FPort = 0;
};

TMailSettings SettingsFor(int APort) {
    TMailSettings s;
    s.Server = "127.0.0.1";
    s.Port = APort;
    s.User = kUser;
    s.Password = kPassword;
    s.From = kUser;
    s.To = "support@velotune.test";
    // Allows the login without TLS; ALoginNeverGoesInTheClearUnlessTheSettingsSaySo switches this
    // off to check the refusal.
    s.PlainAllowed = true;  // the test server has no TLS
    return s;
}

// The header lines of a message summary as "Name: value".
QStringList Headers(const QJsonObject& AMessage) {
    // The server's summary keeps each header as a [name, value] pair in message order.
    QStringList result;
    for (const QJsonValue h : AMessage["headers"].toArray())
        result << h.toArray()[0].toString() + ": " + h.toArray()[1].toString();
    return result;
}

// Returns the first match, ignoring case; an empty string stands for an absent header as well as
// an empty one.
QString Header(const QJsonObject& AMessage, const QString& AName) {
    for (const QJsonValue h : AMessage["headers"].toArray())
        if (h.toArray()[0].toString().compare(AName, Qt::CaseInsensitive) == 0) return h.toArray()[1].toString();
    return QString();
}

// Lower-cased and in order, so TypedTextNeverAddsAHeader compares the exact list of header names
// and their order.
QStringList HeaderNames(const QJsonObject& AMessage) {
    QStringList result;
    for (const QJsonValue h : AMessage["headers"].toArray()) result << h.toArray()[0].toString().toLower();
    return result;
}

// A loopback port where nothing listens: bound but never listening, so a connection is
// refused at once.
struct TDeadPort {
    // The socket is made by the member initialiser, before the constructor body binds it.
    int Socket = socket(AF_INET, SOCK_STREAM, 0);
    int Port = 0;
    TDeadPort() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // The zeroed address leaves sin_port at 0, so the kernel picks a free port, and
        // getsockname reads it back; Port stays 0 if either call fails, which the test asserts
        // against.
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(Socket, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(Socket, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            Port = ntohs(a.sin_port);
    }
    // Closing the socket frees the port once the test ends.
    ~TDeadPort() { close(Socket); }
};

}  // namespace

TEST(ReportBlock, SectionsInOrderNameAndDetailsOnlyWhenGiven) {
    const QStringList history{"14:03:22-> Added file /music/a.mp3", "14:03:30-> Started conversion"};
    // The user name and the details appear only when they are given. The details are split at both
    // "\r\n" and "\n", one report line for each.
    EXPECT_EQ(ReportBlock(history, "Cannot set output file: disk full", "CLM_SetOutputFile", "Ann",
                          "It stopped.\r\nTwice.\nAgain"),
              QStringList({"-------------------------", "ACTION HISTORY:", history[0], history[1],
                           "-------------------------", "LAST ERROR MESSAGE: Cannot set output file: disk full",
                           "CODE LINE MARK: CLM_SetOutputFile", "USER NAME: Ann", "PROBLEM DETAILS:", "It stopped.",
                           "Twice.", "Again"}));
    // Empty history, name and details leave just five lines: the two separators around the
    // heading, the error and the mark.
    EXPECT_EQ(ReportBlock({}, "Error loading profiles", "CLM_LoadProfiles", "", ""),
              QStringList({"-------------------------", "ACTION HISTORY:", "-------------------------",
                           "LAST ERROR MESSAGE: Error loading profiles", "CODE LINE MARK: CLM_LoadProfiles"}));
}

TEST(SendReportMail, DeliversSubjectSenderRuleBodyAndMime) {
    const std::string dir = TestDir();
    TSmtpServer server(dir);
    ASSERT_GT(server.Port(), 0) << server.Log().toStdString();
    QStringList body{"FFLOGGER HISTORY:", "#2816.4: abc"};
    // The report block follows lines that are already in the body; a character outside ASCII and
    // the symbols &, # and ? check the UTF-8 quoted-printable path.
    body << ReportBlock({"14:03:30-> Started conversion"}, "Conversion terminated with error: a & b # c?",
                        "CLM_Terminate", "Zoë", "line one\nline two");
    // 300 characters is longer than quoted-printable's 76-character line limit, so the encoding
    // must insert soft breaks; the decoded payload check proves they are removed again.
    body << QString(300, 'x');  // a long line survives the transport
    QString error;
    // The reply address is passed with spaces around it; the Reply-To header expected below is
    // trimmed and in angle brackets.
    ASSERT_TRUE(SendReportMail(SettingsFor(server.Port()), " user@example.org ", body, &error)) << error.toStdString();
    ASSERT_TRUE(server.HasMessage(1)) << server.Log().toStdString();
    const QJsonObject m = server.Message(1);
    EXPECT_EQ(m["login"].toString(), kUser);  // it logged in with the account
    EXPECT_EQ(m["mail_from"].toString(), kUser);
    EXPECT_EQ(m["rcpt_tos"].toArray(), QJsonArray({"support@velotune.test"}));
    EXPECT_EQ(Header(m, "Subject"), "ERROR REPORT | Corvane Velotune");
    EXPECT_EQ(Header(m, "From"), "<reports@velotune.test>");
    EXPECT_EQ(Header(m, "To"), "<support@velotune.test>");
    EXPECT_EQ(Header(m, "Reply-To"), "<user@example.org>");
    EXPECT_TRUE(Header(m, "MIME-Version").startsWith("1.0"));
    EXPECT_FALSE(Header(m, "Date").isEmpty());
    // MIME: a multipart message with one plain text part in UTF-8.
    const QJsonArray parts = m["parts"].toArray();
    // Two parts: the multipart/mixed container and its single text part.
    ASSERT_EQ(parts.size(), 2) << QJsonDocument(m).toJson().toStdString();
    EXPECT_TRUE(parts[0]["content_type"].toString().startsWith("multipart/mixed"));
    EXPECT_EQ(parts[1]["content_type"].toString(), "text/plain; charset=utf-8");
    EXPECT_EQ(parts[1]["transfer_encoding"].toString(), "quoted-printable");
    // The payload is the body lines joined with CRLF, with one final CRLF.
    EXPECT_EQ(parts[1]["payload"].toString(), body.join("\r\n") + "\r\n");
    // The raw message the server stored must not hold the password.
    EXPECT_FALSE(QString::fromUtf8(ReadFile(QString::fromStdString(dir) + "message-1.eml")).contains(kPassword));
}

TEST(SendReportMail, TypedTextNeverAddsAHeader) {
    const std::string dir = TestDir();
    TSmtpServer server(dir);
    ASSERT_GT(server.Port(), 0) << server.Log().toStdString();
    // Each value is multi-line, holds two addresses, has a display name, has no "@" or is empty;
    // in every case the expected header list has no reply-to.
    const char* typed[] = {
        "x@y.test\r\nBcc: x@y.test",  // a line break: no Reply-To at all
        "x@y.test\nBcc: x@y.test",
        "x@y.test\rBcc: x@y.test",
        "x@y.test, bcc@y.test",       // a second address
        "Eve <x@y.test>",
        "no address",                 // no "@": the account stays the only sender
        "",
    };
    int n = 0;
    for (const char* t : typed) {
        SCOPED_TRACE(t);
        // The name and the details also carry CRLF "Bcc:" lines, which must stay in the body.
        const QStringList body = ReportBlock({}, "m", "CLM_X", "Eve\r\nBcc: name@y.test", "d\r\nBcc: details@y.test");
        QString error;
        ASSERT_TRUE(SendReportMail(SettingsFor(server.Port()), QString::fromUtf8(t), body, &error))
            << error.toStdString();
        // The server numbers messages across the whole loop, so n follows the number of sends so
        // far.
        ASSERT_TRUE(server.HasMessage(++n));
        const QJsonObject m = server.Message(n);
        EXPECT_EQ(HeaderNames(m), QStringList({"content-type", "mime-version", "date", "from", "to", "subject"}))
            << Headers(m).join(" | ").toStdString();
        EXPECT_EQ(Header(m, "From"), "<reports@velotune.test>");
        EXPECT_EQ(m["rcpt_tos"].toArray(), QJsonArray({"support@velotune.test"}));
        // A header smuggled into another's value; "bcc" alone can turn up by chance in
        // the random MIME boundary, the colon cannot.
        EXPECT_FALSE(Headers(m).join("\n").contains("Bcc:", Qt::CaseInsensitive));
    }
}

TEST(SendReportMail, AWrongPasswordFailsWithoutShowingIt) {
    const std::string dir = TestDir();
    TSmtpServer server(dir);
    ASSERT_GT(server.Port(), 0) << server.Log().toStdString();
    TMailSettings s = SettingsFor(server.Port());
    s.Password = "wrongpwd";
    QString error;
    EXPECT_FALSE(SendReportMail(s, "", {"body"}, &error));
    // The error names the server as an smtp URL with its port, followed by the reason.
    EXPECT_TRUE(error.startsWith(QStringLiteral("cannot send the error report through smtp://127.0.0.1:%1: ")
                                     .arg(server.Port())))
        << error.toStdString();
    EXPECT_FALSE(error.contains("wrongpwd"));
    EXPECT_FALSE(server.HasMessage(1));
}

TEST(SendReportMail, ALoginNeverGoesInTheClearUnlessTheSettingsSaySo) {
    // The server offers no STARTTLS; the settings do not say it has none.
    const std::string dir = TestDir();
    TSmtpServer server(dir);
    ASSERT_GT(server.Port(), 0) << server.Log().toStdString();
    TMailSettings s = SettingsFor(server.Port());
    s.PlainAllowed = false;
    QString error;
    EXPECT_FALSE(SendReportMail(s, "", {"body"}, &error));
    EXPECT_TRUE(error.contains("TLS", Qt::CaseInsensitive)) << error.toStdString();
    EXPECT_FALSE(error.contains(kPassword));
    EXPECT_FALSE(server.HasMessage(1));
    // The server log shows that no AUTH was even tried: the refusal comes before any login.
    EXPECT_FALSE(server.Log().contains("AUTH", Qt::CaseInsensitive)) << server.Log().toStdString();
    // Without a login nothing secret travels: the mail goes as before.
    s.User.clear();
    s.Password.clear();
    EXPECT_TRUE(SendReportMail(s, "", {"body"}, &error)) << error.toStdString();
}

TEST(SendReportMail, NoServerListeningFailsAtOnceWithAClearError) {
    TDeadPort dead;
    ASSERT_GT(dead.Port, 0);
    QString error;
    EXPECT_FALSE(SendReportMail(SettingsFor(dead.Port), "user@example.org", {"body"}, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("cannot send the error report through smtp://127.0.0.1:%1: ")
                                     .arg(dead.Port)))
        << error.toStdString();
    // A refused connection must be reported as a connect failure, not a silent false.
    EXPECT_TRUE(error.contains("connect", Qt::CaseInsensitive)) << error.toStdString();
    EXPECT_FALSE(error.contains(kPassword));
}

TEST(SendReportMail, SettingsThatCannotMakeAMailAreRefusedBeforeConnecting) {
    const struct {
        const char* Field;
        const char* Value;
        const char* Error;
    } cases[] = {
        {"Server", "", "no mail server is set up for error reports"},
        {"To", "", "no mail server is set up for error reports"},
        {"From", "", "no mail server is set up for error reports"},
        {"Server", "mail.test/x", "the report mail server \"mail.test/x\" is not a host name"},
        {"From", "a@b\r\nBcc: c@d", "the report sender \"a@b\r\nBcc: c@d\" is not a mail address"},
        {"To", "support", "the report recipient \"support\" is not a mail address"},
    };
    for (const auto& c : cases) {
        // Port 25 is never reached: each expected error is the exact validation message, so no
        // connection error could have taken its place.
        TMailSettings s = SettingsFor(25);
        // A reference to the field under test; any name that is not Server or To selects From.
        QString& field = QString(c.Field) == "Server" ? s.Server : QString(c.Field) == "To" ? s.To : s.From;
        field = QString::fromUtf8(c.Value);
        QString error;
        EXPECT_FALSE(SendReportMail(s, "", {"body"}, &error)) << c.Value;
        EXPECT_EQ(error, c.Error);
    }
}

TEST(ReadMailSettings, FromTheSettingsFileWithTheEnvironmentWinning) {
    {
        QSettings store(QSettings::IniFormat, QSettings::UserScope, "Corvane", "Corvane Velotune");
        // The settings file must be under the temporary home's XDG_CONFIG_HOME, so the user's real
        // settings are never written.
        ASSERT_TRUE(store.fileName().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));
        store.beginGroup("ErrorReport");
        store.setValue("server", "mail.velotune.test");
        store.setValue("port", 2525);
        store.setValue("user", "acct@velotune.test");
        store.setValue("password", "filepass");
        store.setValue("from", "acct@velotune.test");
        store.setValue("to", "help@velotune.test");
        // "true" given as a string is read as TLS on, which leaves PlainAllowed false.
        store.setValue("tls", "true");
    }
    TMailSettings s = ReadMailSettings();
    EXPECT_EQ(s.Server, "mail.velotune.test");
    EXPECT_EQ(s.Port, 2525);
    EXPECT_EQ(s.User, "acct@velotune.test");
    EXPECT_EQ(s.Password, "filepass");
    EXPECT_EQ(s.From, "acct@velotune.test");
    EXPECT_EQ(s.To, "help@velotune.test");
    EXPECT_TRUE(s.Tls);
    EXPECT_FALSE(s.PlainAllowed);
    EXPECT_TRUE(s.Usable());

    // The environment wins field by field: user and from are not set here, so their file values
    // remain.
    setenv("VELOTUNE_REPORT_SERVER", "127.0.0.1", 1);
    setenv("VELOTUNE_REPORT_PORT", "26", 1);
    setenv("VELOTUNE_REPORT_PASSWORD", "envpass", 1);
    setenv("VELOTUNE_REPORT_TLS", "0", 1);
    // A variable that is set but empty still wins and clears the field.
    setenv("VELOTUNE_REPORT_TO", "", 1);  // set but empty: no recipient, so no mail
    s = ReadMailSettings();
    // Unset straight after reading and before any check, so a failed assertion cannot leave them
    // set for later tests.
    for (const char* v : {"VELOTUNE_REPORT_SERVER", "VELOTUNE_REPORT_PORT", "VELOTUNE_REPORT_PASSWORD",
                          "VELOTUNE_REPORT_TLS", "VELOTUNE_REPORT_TO"})
        unsetenv(v);
    EXPECT_EQ(s.Server, "127.0.0.1");
    EXPECT_EQ(s.Port, 26);
    EXPECT_EQ(s.User, "acct@velotune.test");
    EXPECT_EQ(s.Password, "envpass");
    EXPECT_FALSE(s.Tls);
    // An explicit "0" turns TLS off and, as a plain statement that there is no TLS, also allows
    // the login without it.
    EXPECT_TRUE(s.PlainAllowed);  // "0" says plainly: no TLS there
    EXPECT_TRUE(s.To.isEmpty());
    EXPECT_FALSE(s.Usable());
    // Removing the file keeps it from reaching later tests, such as NothingIsBuiltIn.
    QFile::remove(QSettings(QSettings::IniFormat, QSettings::UserScope, "Corvane", "Corvane Velotune").fileName());
}

TEST(ReadMailSettings, NothingIsBuiltIn) {
    // With neither a file nor the environment variables, every field is empty and the settings are
    // not usable.
    const TMailSettings s = ReadMailSettings();
    EXPECT_TRUE(s.Server.isEmpty());
    EXPECT_TRUE(s.User.isEmpty());
    EXPECT_TRUE(s.Password.isEmpty());
    EXPECT_TRUE(s.From.isEmpty());
    EXPECT_TRUE(s.To.isEmpty());
    EXPECT_FALSE(s.Usable());
}

TEST(MailtoUrl, SubjectAndBodyAreEncodedSoNoTextAddsAField) {
    // The text holds a quote, &, =, #, ?, a line break and %, each of which could add a field or
    // cut the URL short if left unencoded.
    const QString message = "Cannot open \"a&b=c #1?.mp3\"\nsecond line 100%";
    const QString url = MailtoUrl("support@velotune.test", message, "CLM_ZOZavuraOpen");
    EXPECT_TRUE(url.startsWith("mailto:support@velotune.test?subject=ERROR%20REPORT%20%7C%20Corvane%20Velotune&body="))
        << url.toStdString();
    // A single '?' and a single '&' mean that every one of those characters in the text was
    // percent-encoded.
    EXPECT_EQ(url.count('?'), 1);
    EXPECT_EQ(url.count('&'), 1);
    EXPECT_FALSE(url.contains('#'));
    EXPECT_FALSE(url.contains('\n'));
    const QUrl parsed(url);
    ASSERT_TRUE(parsed.isValid());
    EXPECT_EQ(parsed.scheme(), "mailto");
    EXPECT_EQ(parsed.path(), "support@velotune.test");
    const QUrlQuery query(parsed);
    EXPECT_EQ(query.queryItems(QUrl::FullyDecoded).size(), 2);
    EXPECT_EQ(query.queryItemValue("subject", QUrl::FullyDecoded), "ERROR REPORT | Corvane Velotune");
    // The body is the message, then " ;CODE LINE MARK:" with the mark, then the comment prompt.
    EXPECT_EQ(query.queryItemValue("body", QUrl::FullyDecoded),
              message + " ;CODE LINE MARK:CLM_ZOZavuraOpen;  YOUR COMMENT (DETAILS):");
}

TEST(ActionLine, TheLongTimeOfDayThenTheText) {
    const QRegularExpression hms("^\\d\\d:\\d\\d:\\d\\d-> Started conversion$");
    // These three locales must all give the 24-hour HH:MM:SS form, with the text following the
    // time at once.
    for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedKingdom),
                                  QLocale(QLocale::German, QLocale::Germany)}) {
        QLocale::setDefault(locale);
        const QString line = ActionLine("-> Started conversion");
        EXPECT_TRUE(hms.match(line).hasMatch()) << locale.name().toStdString() << ": " << line.toStdString();
    }
    // US English gives the 12-hour form with an hour of one or two digits and AM or PM.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_TRUE(QRegularExpression("^\\d{1,2}:\\d\\d:\\d\\d [AP]M-> x$").match(ActionLine("-> x")).hasMatch())
        << ActionLine("-> x").toStdString();
    // Restores the C locale so later tests get locale-neutral text.
    QLocale::setDefault(QLocale::c());
}
