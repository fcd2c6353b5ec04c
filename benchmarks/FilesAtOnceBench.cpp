// The windowed program's run of 8 three-minute files through the core, one file at a
// time and then several at once: the wall time of each and the speed-up. The sources are
// MP3s (a song's usual form) converted with the first Ogg profile of the catalogue.
// Usage: files_at_once_bench FOLDER [MOST]   (FOLDER receives the media and the outputs;
// MOST files at once at most, default the number of cores)
#include <QDir>
#include <QElapsedTimer>
#include <cstdio>
#include <cstdlib>

#include "app/MainCore.h"
#include "app/Profiles.h"
#include "app/QtMainThread.h"
#include "BenchView.h"
#include "media/base/FFLoad.h"
#include "media/transcode/FFEncode.h"

using namespace vt;
using namespace vt::bench;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    InstallQtMainThreadHooks();
    if (argc < 2) {
        fprintf(stderr, "usage: files_at_once_bench FOLDER [MOST]\n");
        return 2;
    }
    const QString dir = QDir(QString::fromLocal8Bit(argv[1])).absolutePath() + "/";
    const int most = argc > 2 ? std::atoi(argv[2]) : TMainCore::MaxFilesAtOnce();
    QDir().mkpath(dir + "out");
    QStringList files;
    for (int i = 0; i < 8; ++i) {
        // Each file its own tone and noise, so no two encode alike.
        const QString f = dir + QString("song%1.mp3").arg(i);
        if (!QFile::exists(f) &&
            system(qPrintable(QString("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=f=%1:d=180 -f lavfi "
                                      "-i anoisesrc=d=180:a=0.05:seed=%2 -filter_complex amix=inputs=2 -ac 2 "
                                      "-c:a libmp3lame -b:a 192k '%3'")
                                  .arg(300 + 50 * i)
                                  .arg(i + 1)
                                  .arg(f))) != 0)
            return 1;
        files << f;
    }
    if (!FFLoader().Load(MediaLibraries)) return 1;

    TBenchView view;
    TMainCore core(view);
    if (!core.Initialize(ProfilesFileName())) return 1;
    core.DestinationFolder = dir + "out";
    core.OpenOutput = false;
    core.AddFiles(files);
    Wait([&] { return !core.AddingFiles(); });
    if (core.AudioFiles().size() != 8) return 1;

    double first = 0;
    for (int n = 1; n <= most; ++n) {
        QDir(dir + "out").removeRecursively();
        QDir().mkpath(dir + "out");
        core.SetFilesAtOnce(n);
        QElapsedTimer clock;
        clock.start();
        double setUp = 0;
        view.DuringProgress = [&] {
            Wait([&] { return core.Encoder().Working() || !core.Converting(); });
            setUp = clock.elapsed() / 1000.0;
        };
        core.StartConversion();
        Wait([&] { return !core.Converting(); });
        const double seconds = clock.elapsed() / 1000.0;
        if (!core.ActionHistory().last().endsWith("-> Conversion successfully done.")) {
            fprintf(stderr, "the run failed: %s\n", qPrintable(core.ActionHistory().last()));
            return 1;
        }
        if (n == 1) first = seconds;
        printf("8 x 3 min MP3 to Ogg, %d at once: %7.2f s, of which setting up %.2f s  (%.2f times as fast as 1 at once)\n",
               n, seconds, setUp, first / seconds);
    }
    return 0;
}
