// A whole library through the core, as the window runs it: N short files added, then
// converted with the first Ogg profile, several at once. Prints the time to add and to
// convert (per file), the peak memory and the most files open at once, sampled while it
// runs. Usage: library_run_bench FOLDER   (every *.wav in FOLDER; outputs in FOLDER/out)
#include <QDir>
#include <QElapsedTimer>
#include <cstdio>
#include <filesystem>
#include <sys/resource.h>

#include "app/MainCore.h"
#include "app/Profiles.h"
#include "app/QtMainThread.h"
#include "BenchView.h"
#include "media/base/FFLoad.h"

using namespace vt;
using namespace vt::bench;

namespace {

int OpenFiles() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) (void)e, ++n;
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    InstallQtMainThreadHooks();
    if (argc < 2) {
        fprintf(stderr, "usage: library_run_bench FOLDER\n");
        return 2;
    }
    const QString dir = QDir(QString::fromLocal8Bit(argv[1])).absolutePath() + "/";
    QStringList files;
    for (const QString& name : QDir(dir).entryList({"*.wav"}, QDir::Files, QDir::Name)) files << dir + name;
    if (!FFLoader().Load(MediaLibraries)) return 1;
    QDir(dir + "out").removeRecursively();
    QDir().mkpath(dir + "out");

    TBenchView view;
    TMainCore core(view);
    if (!core.Initialize(ProfilesFileName())) return 1;
    core.DestinationFolder = dir + "out";
    core.OpenOutput = false;
    int mostOpen = OpenFiles();
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { mostOpen = std::max(mostOpen, OpenFiles()); });
    sampler.start(50);

    QElapsedTimer clock;
    clock.start();
    core.AddFiles(files);
    Wait([&] { return !core.AddingFiles(); });
    const double adding = clock.elapsed() / 1000.0;
    if (core.AudioFiles().size() != size_t(files.size())) {
        fprintf(stderr, "added %zu of %lld files\n", core.AudioFiles().size(), static_cast<long long>(files.size()));
        return 1;
    }
    clock.restart();
    core.StartConversion();
    Wait([&] { return !core.Converting(); });
    const double converting = clock.elapsed() / 1000.0;
    if (!view.Summary.startsWith(QString("%1 converted, 0 failed").arg(files.size()))) {
        fprintf(stderr, "the run failed: %s\n", qPrintable(view.Summary));
        return 1;
    }
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const double n = files.size();
    printf("core, %5d files: add %6.1f s (%5.2f ms/file), convert %6.1f s (%5.2f ms/file), peak %7ld KiB, "
           "at most %d files open\n",
           int(files.size()), adding, 1000 * adding / n, converting, 1000 * converting / n, usage.ru_maxrss, mostOpen);
    return 0;
}
