/*
 * Per-process setup shared by the fuzz targets: the media libraries load at most once, one memory
 * file is rewritten with each input, a failed property aborts with its message, and TBytes reads
 * little-endian numbers from the front of the input.
 */
#include "FuzzSupport.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "media/base/FFLoad.h"
#include "media/base/FFLog.h"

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

int MemoryFileWith(const uint8_t* AData, size_t ASize) {
    static const int fd = [] {
        const int f = memfd_create("velotune-fuzz", MFD_CLOEXEC);
        if (f < 0) Fail("memfd_create");
        return f;
    }();
    // Truncating first leaves none of a longer previous input's bytes behind; an empty input skips
    // the write.
    if (ftruncate(fd, 0) != 0 || (ASize > 0 && pwrite(fd, AData, ASize, 0) != static_cast<ssize_t>(ASize)))
        Fail("writing the memory file");
    return fd;
}

void Fail(const char* AWhat) {
    std::fprintf(stderr, "property failed: %s\n", AWhat);
    std::abort();
}

uint64_t TBytes::Take(int ABytes) {
    uint64_t v = 0;
    for (int i = 0; i < ABytes; ++i) {
        if (FSize == 0) break;
        // Byte i fills bits 8i upward: bytes 0x34 then 0x12 taken as two give 0x1234.
        v |= uint64_t(*FData) << (8 * i);
        ++FData;
        --FSize;
    }
    return v;
}

}  // namespace vt::fuzz
