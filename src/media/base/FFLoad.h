// Run-time loading of the media libraries and binding of their entry points.
//
// TFFLoader knows the eight libraries, their file names and versions, the order in
// which they load, the routine that binds each one's entry points into the ff::
// table (FFEntryPoints.h) and what is set up once a library is bound. The library
// states, LibraryPath and the last error text are process-wide: loading by one
// component serves all.
//
// Threads: Load and Unload run on the main thread, before and after media work. The
// last error text and LibraryPath are guarded by a lock so any thread may read them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace vt {

// Also the loading order and the bit order of a library set.
enum TLibrary : uint8_t { avCodec, avCore, avDevice, avFilter, avFormat, avUtil, swScale, myUtil };
constexpr int LibraryCount = 8;

// A set of libraries: bit n for enumeration value n.
struct TLibraries {
    uint8_t Bits = 0;
    constexpr TLibraries() = default;
    constexpr TLibraries(std::initializer_list<TLibrary> libs) {
        for (TLibrary l : libs) Bits |= static_cast<uint8_t>(1u << l);
    }
    constexpr bool Contains(TLibrary l) const { return (Bits >> l) & 1u; }
    constexpr bool Empty() const { return Bits == 0; }
    constexpr TLibraries Without(TLibrary l) const {
        TLibraries r;
        r.Bits = static_cast<uint8_t>(Bits & ~(1u << l));
        return r;
    }
};

constexpr TLibraries AllLibraries{avCodec, avCore, avDevice, avFilter, avFormat, avUtil, swScale, myUtil};
// What the media components need; the encoder loads it.
constexpr TLibraries MediaLibraries = AllLibraries.Without(avDevice);

// Binds a library's entry points; throws std::runtime_error with the load message.
using TFixupProc = void (*)(const std::string& ALibName, void* AHandle);
// Clears a library's entry points.
using TUnfixProc = void (*)();

struct TLibraryItem {
    TLibrary Lib;
    const char* Name;
    bool SysLib;   // never looked for in the library folder
    int Version;   // the file's major version; -1 = no version suffix
    TFixupProc Fixup;
    TUnfixProc Unfix;
};

struct TLibraryStatus {
    TLibrary Lib;
    std::string Name;              // stays empty: the file name comes from the item
    void* Handle = nullptr;        // dlopen handle, null = not loaded
    bool Fixuped = false;          // entry points bound
    std::vector<void*> DepHandles; // dependencies opened from the library folder
};

const TLibraryItem& LibraryItem(TLibrary ALibrary);

class TFFLoader {
public:
    bool Load(TLibrary ALibrary);
    // The set forms throw std::logic_error ("Assertion failure ...") on an empty set.
    bool Load(TLibraries ALibraries);
    bool Loaded(TLibrary ALibrary) const;
    bool Loaded(TLibraries ALibraries) const;
    void Unload(TLibrary ALibrary);
    void Unload(TLibraries ALibraries);

    // "lib" + Name + ".so." + Version, or "lib" + Name + ".so" without a version.
    static std::string LibraryFileName(TLibrary ALibrary);

    static std::string LastErrMsg();
    static std::string LibraryPath();
    static void SetLibraryPath(const std::string& APath);

    // When set (the default), binding avUtil installs the log capture's callback.
    bool InstallLogger() const { return FInstallLogger; }
    void SetInstallLogger(bool AValue) { FInstallLogger = AValue; }

    // The resolvers the Fixup procedures use; they throw the load messages.
    static void BindFunction(const std::string& ALibName, void* AHandle, const char* AEntry,
                             bool AOptional, void** AOut);
    static void BindVariable(const std::string& ALibName, void* AHandle, const char* AEntry,
                             bool AOptional, void** AOut);

    static TLibraryStatus Status(TLibrary ALibrary);

    // dlclose for every library the components open (the media libraries, SDL copies).
    static void CloseHandle(void* AHandle);

private:
    bool FInstallLogger = true;
};

// The process-wide loader.
TFFLoader& FFLoader();

}  // namespace vt
