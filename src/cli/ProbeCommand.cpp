// velotune-cli probe FILE...
//
// Prints the information text of each file, as the file information window shows it;
// a file that cannot be probed gets its reason on standard error.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "media/base/FFLoad.h"
#include "media/probe/FFDecode.h"

namespace vt::cli {

const char* const ProbeUsage = "probe FILE...";

int ProbeCommand(int argc, char** argv) {
    const auto usageError = [](const std::string& AWhy) { return UsageError("probe", ProbeUsage, AWhy); };
    TArguments args(usageError, [] {
        std::printf("usage: velotune-cli %s\nPrints the information of each FILE (\"--\" ends the options).\n",
                    ProbeUsage);
    });
    if (const int r = args.Parse(argc, argv); r != TArguments::Done) return r;
    const std::vector<std::string>& files = args.Files;
    if (files.empty()) return usageError("no files to probe");
    TSignalWatch interruption;  // before any thread starts: Ctrl-C ends a wait for a FIFO's writer
    if (!FFLoader().Load(MediaLibraries)) {
        std::fprintf(stderr, "velotune-cli: %s\n", TFFLoader::LastErrMsg().c_str());
        return 1;
    }
    int status = 0;
    TFFDecoder decoder;
    const TSignalWatch::THook abort(interruption, [&] { decoder.AbortOpen(); });
    for (size_t i = 0; i < files.size() && !interruption.Interrupted; ++i) {
        const std::string& file = files[i];
        std::string name, why;
        if (!InputName(file, name, why) || !decoder.LoadFile(name)) {
            if (why.empty()) why = decoder.LastErrMsg();
            std::fprintf(stderr, "velotune-cli: %s\n", FileReason(file, why).c_str());
            status = 1;
            continue;
        }
        if (files.size() > 1) std::printf("%s%s:\n", i > 0 ? "\n" : "", file.c_str());
        std::printf("%s\n", decoder.FileInfoText().c_str());
        decoder.CloseFile();
    }
    return status;
}

}  // namespace vt::cli
