#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>

#include "FFLoad.h"
#include "FFLog.h"

namespace vt::fuzz {

void LoadMediaLibrariesOnce() {
    static const bool loaded = [] {
        if (!FFLoader().Load(MediaLibraries)) {
            std::fprintf(stderr, "cannot load the media libraries: %s\n", TFFLoader::LastErrMsg().c_str());
            std::abort();
        }
        // Lines are delivered on the calling thread.
        DefaultLogger()->SetTriggerEventInMainThread(false);
        QuietLogs();
        return true;
    }();
    (void)loaded;
}

// Formatting thousands of library warnings would only slow the runs down.
void QuietLogs() { DefaultLogger()->SetLogLevel(llQuiet); }

void Fail(const char* AWhat) {
    std::fprintf(stderr, "property failed: %s\n", AWhat);
    std::abort();
}

uint64_t TBytes::Take(int ABytes) {
    uint64_t v = 0;
    for (int i = 0; i < ABytes; ++i) {
        if (FSize == 0) break;
        v |= uint64_t(*FData) << (8 * i);
        ++FData;
        --FSize;
    }
    return v;
}

}  // namespace vt::fuzz
