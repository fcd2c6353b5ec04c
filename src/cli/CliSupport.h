// What the velotune-cli commands share: strict number and time reading, output files
// that replace their destination only when complete, and Ctrl-C handling.
#pragma once

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/base/FFOwners.h"
#include "media/base/OutputFiles.h"
#include "media/probe/FormatConverter.h"

namespace vt::cli {

// A whole decimal number within [ALow, AHigh]; anything else is refused.
bool ParseNumber(const std::string& AText, int ALow, int AHigh, int& AValue);

// Whether an argument names a file rather than an option: after "--" everything does,
// and so do "-" and whatever does not start with "-".
inline bool IsFileArgument(const std::string& AArg, bool AOptionsEnded) {
    return AOptionsEnded || AArg == "-" || AArg.empty() || AArg[0] != '-';
}

// Seconds ("90", "1.5") or [hh:]mm:ss[.fff] into microseconds; anything else is refused.
bool ParseTime(const std::string& AText, int64_t& AMicroseconds);

// One parser for every command's arguments. Each option has its names and is a switch or
// takes the next argument as its value, which its check takes (returning "") or refuses
// (returning why). "--help" and "-h" print the command's help; "--" ends the options, so
// what follows is a file even when it starts with "-"; other arguments are files.
class TArguments {
public:
    // AUsageError says why the command line is wrong, in the command's words, and gives
    // the exit status (2); AHelp prints the help.
    TArguments(std::function<int(const std::string&)> AUsageError, std::function<void()> AHelp);

    using TCheck = std::function<std::string(const std::string& AName, const std::string& AValue)>;
    TArguments& Switch(std::initializer_list<const char*> ANames, std::function<void()> AOn);
    // AValueName completes "NAME needs ..." when the value is missing; with ANonEmpty an
    // empty value counts as missing.
    TArguments& Value(std::initializer_list<const char*> ANames, const char* AValueName, TCheck ACheck,
                      bool ANonEmpty = false);
    // A value kept as given; with ANonEmpty an empty one counts as missing.
    TArguments& Text(std::initializer_list<const char*> ANames, std::string& AOut, const char* AValueName = "a value",
                     bool ANonEmpty = false);
    TArguments& Number(std::initializer_list<const char*> ANames, int ALow, int AHigh, int& AOut);
    TArguments& Time(std::initializer_list<const char*> ANames, int64_t& AOut);

    // Reads argv[1..argc). Done when every argument was taken (the files in Files);
    // otherwise the exit status: 0 after the help, 2 after a usage error.
    static constexpr int Done = -1;
    int Parse(int argc, char** argv);
    int UsageError(const std::string& AWhy) const { return FUsageError(AWhy); }

    std::vector<std::string> Files;

private:
    struct TOption {
        std::vector<std::string> Names;
        const char* ValueName;  // null for a switch
        bool NonEmpty;
        TCheck Check;
        std::function<void()> On;
    };
    const TOption* Find(const std::string& AName) const;

    std::function<int(const std::string&)> FUsageError;
    std::function<void()> FHelp;
    std::vector<TOption> FOptions;
};

// "velotune-cli COMMAND: why" and the command's usage line on stderr; 2 (wrong usage).
int UsageError(const char* ACommand, const char* AUsage, const std::string& AWhy);
// "velotune-cli COMMAND: why" on stderr; 1 (failed).
int Fail(const char* ACommand, const std::string& AWhy);

// The name a command hands the components for a file given on its command line: a
// local file always (see LocalFileName). A name that is no file here but reads as a
// URL ("http://...") is refused with the reason instead.
bool InputName(const std::string& AName, std::string& ALibraryName, std::string& AError);

// "FILE: reason", unless the reason names the file already.
std::string FileReason(const std::string& AFile, const std::string& AText);

// A file written beside its destination under a temporary name and moved into place
// only when it is complete: a failed or stopped run leaves the destination as it was.
// A symbolic link is followed to the file it names; a device or FIFO is written
// through. Failures give the reason ("PATH: words") in AError.
class TOutputFile {
public:
    TOutputFile() = default;
    ~TOutputFile();  // the temporary file goes unless it was moved into place
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;

    bool Open(const std::string& APath, std::string& AError);
    bool Write(const void* AData, size_t ASize, std::string& AError);
    // Closes the temporary file (checking that everything reached it) and renames it.
    bool Commit(std::string& AError);

private:
    std::string FPath;
    TPartFile FPart;  // inactive when writing through
    FILE* FFile = nullptr;
};

// Ctrl-C and termination arrive as a flag: a thread of ours takes the signals with
// sigwait, so no handler runs inside the libraries' threads. Make it before any other
// thread starts, so every thread inherits the blocked mask.
struct TSignalWatch {
    std::atomic<bool> Interrupted{false};
    sigset_t Set;
    std::thread Thread;  // waits for SIGINT/SIGTERM (SIGUSR1 ends it)
    TSignalWatch();
    ~TSignalWatch();

    // While it lives, AOnInterrupt runs on the watch's thread at each interruption (to
    // abort a blocking open of the command's component); it must not block.
    class THook {
    public:
        THook(TSignalWatch& AWatch, std::function<void()> AOnInterrupt);
        ~THook();
        THook(const THook&) = delete;
        THook& operator=(const THook&) = delete;

    private:
        TSignalWatch& FWatch;
    };

private:
    std::mutex FHookLock;  // guards FOnInterrupt: set on the command's thread, run on the watch's
    std::function<void()> FOnInterrupt;
};

// A 24-bit RGB bitmap as a PNG file's bytes, small rather than fast, through the
// library's encoder. (Previews, many a second, use the preview writer's own encoder.)
bool EncodePng(const TBitmap& ABitmap, std::string& APng, std::string& AError);

}  // namespace vt::cli
