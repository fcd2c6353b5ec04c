// velotune-cli probe FILE...
//
// Prints the information text of each file, as the file information window shows it;
// a file that cannot be probed gets its reason on standard error.
#include <cstdio>

#include "CliSupport.h"
#include "Commands.h"
#include "FFDecode.h"
#include "FFLoad.h"

namespace vt::cli {

const char* const ProbeUsage = "probe FILE...";

int ProbeCommand(int argc, char** argv) {
    if (argc < 2) {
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
    for (int i = 1; i < argc && !interruption.Interrupted; ++i) {
        std::string name, why;
        if (!InputName(argv[i], name, why) || !decoder.LoadFile(name)) {
            if (why.empty()) why = decoder.LastErrMsg();
            std::fprintf(stderr, "velotune-cli: %s\n", FileReason(argv[i], why).c_str());
            status = 1;
            continue;
        }
        if (argc > 2) std::printf("%s%s:\n", i > 1 ? "\n" : "", argv[i]);
        std::printf("%s\n", decoder.FileInfoText().c_str());
        decoder.CloseFile();
    }
    return status;
}

}  // namespace vt::cli
