// How long the window's thread stops answering while the core works: adding 300 files,
// starting a conversion of them (set-up until the first task runs), and sending an error
// report to a mail server that never answers. A 5 ms timer ticks on the window's thread;
// the longest gap between two ticks is the longest stall.
// Usage: window_stall_bench FOLDER   (FOLDER receives the media and the outputs)
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTimer>
#include <cstdio>

#include "app/MainCore.h"
#include "app/Profiles.h"
#include "app/QtMainThread.h"
#include "BenchView.h"
#include "media/base/FFLoad.h"
#include "media/base/Threads.h"
#include "media/transcode/FFEncode.h"

using namespace vt;
using namespace vt::bench;

namespace {

struct TStallMeter {
    QTimer Timer;
    QElapsedTimer Clock;
    qint64 Last = 0, Longest = 0;
    TStallMeter() {
        Timer.setInterval(5);
        QObject::connect(&Timer, &QTimer::timeout, [this] {
            const qint64 now = Clock.elapsed();
            Longest = std::max(Longest, now - Last);
            Last = now;
        });
    }
    void Start() {
        Clock.start();
        Last = 0;
        Longest = 0;
        Timer.start();
    }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    InstallQtMainThreadHooks();
    if (argc < 2) {
        fprintf(stderr, "usage: window_stall_bench FOLDER\n");
        return 2;
    }
    const QString dir = QDir(QString::fromLocal8Bit(argv[1])).absolutePath() + "/";
    QDir().mkpath(dir + "out");
    const QString source = dir + "stall_source.wav";
    if (!QFile::exists(source) &&
        system(qPrintable("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=d=2 -ac 2 '" + source + "'")) != 0)
        return 1;
    if (!FFLoader().Load(MediaLibraries)) return 1;

    TBenchView view;
    TMainCore core(view);
    if (!core.Initialize(ProfilesFileName())) return 1;
    core.DestinationFolder = dir + "out";
    core.OpenOutput = false;
    TStallMeter meter;

    QStringList files;
    for (int i = 0; i < 300; ++i) files << source;
    meter.Start();
    core.AddFiles(files);
    Wait([&] { return !core.AddingFiles(); });
    printf("add 300 files:        all rows after %6lld ms, longest stall %4lld ms\n", (long long)meter.Clock.elapsed(),
           (long long)meter.Longest);

    view.DuringProgress = [&] {
        Wait([&] { return core.Encoder().Working(); });
        printf("start 300 files:      first task after %4lld ms, longest stall %4lld ms\n",
               (long long)meter.Clock.elapsed(), (long long)meter.Longest);
        core.Cancel();
    };
    meter.Start();
    core.StartConversion();
    Wait([&] { return !core.Converting(); });

    // A server that accepts the connection and never says a word.
    QTcpServer silent;
    silent.listen(QHostAddress::LocalHost);
    qputenv("VELOTUNE_REPORT_SERVER", "127.0.0.1");
    qputenv("VELOTUNE_REPORT_PORT", QByteArray::number(silent.serverPort()));
    qputenv("VELOTUNE_REPORT_FROM", "reports@example.org");
    qputenv("VELOTUNE_REPORT_TO", "support@example.org");
    meter.Start();
    core.SendErrorReport("Benchmark", "CLM_Bench");
    const qint64 returned = meter.Clock.elapsed();
    Wait([&] { return meter.Clock.elapsed() > 3000; });  // the send is still waiting for the server
    printf("send a report:        returned after %6lld ms, longest stall %4lld ms in 3 s of waiting\n",
           (long long)returned, (long long)meter.Longest);
    return 0;
}
