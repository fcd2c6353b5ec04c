// velotune-cli probe FILE...
//
// Prints the information text of each file, as the file information window shows it;
// a file that cannot be probed gets its reason on standard error.
#include <cstdio>
#include <string>
#include <vector>

#include "CliSupport.h"
#include "Commands.h"
#include "FFDecode.h"
#include "FFLoad.h"

namespace vt::cli {

const char* const ProbeUsage = "probe FILE...";

int ProbeCommand(int argc, char** argv) {
    std::vector<std::string> files;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (IsFileArgument(a, optionsEnded)) {
            files.push_back(a);
        } else if (a == "--") {
            optionsEnded = true;  // what follows are files, even those that start with "-"
        } else if (a == "--help" || a == "-h") {
            std::printf("usage: velotune-cli %s\nPrints the information of each FILE (\"--\" ends the options).\n",
                        ProbeUsage);
            return 0;
        } else {
            std::fprintf(stderr, "velotune-cli probe: unknown option %s\nusage: velotune-cli %s\n", a.c_str(), ProbeUsage);
            return 2;
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "velotune-cli probe: no files to probe\nusage: velotune-cli %s\n", ProbeUsage);
        return 2;
    }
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
