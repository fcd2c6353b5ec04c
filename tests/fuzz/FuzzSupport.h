// What the fuzz targets share: loading the media libraries once, and reading the
// fuzzer's bytes as a few numbers followed by text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vt::fuzz {

// Loads the media libraries through the project's loader (once per process) and keeps
// the log capture quiet, so option parsing and probing can call the libraries. Aborts
// with the loader's message when they cannot be loaded: a fuzzer without them would
// only exercise the error paths.
void LoadMediaLibrariesOnce();
// Puts the log capture back to quiet: an input may raise the level ("loglevel",
// "debug"), which would slow every later input down and make runs differ.
void QuietLogs();

// Stops the run with a message when a property of a parser does not hold; libFuzzer
// and the regression runner both report the abort as a failure of this input.
[[noreturn]] void Fail(const char* AWhat);
inline void Check(bool ACondition, const char* AWhat) {
    if (!ACondition) Fail(AWhat);
}

// A memory file (one per process) holding exactly the input's bytes, for entry points
// that read files: its descriptor.
int MemoryFileWith(const uint8_t* AData, size_t ASize);

// Takes little-endian numbers from the front of the input; missing bytes read as 0.
class TBytes {
public:
    TBytes(const uint8_t* AData, size_t ASize) : FData(AData), FSize(ASize) {}
    uint64_t Take(int ABytes);
    // What is left, as text.
    std::string Rest() const { return std::string(reinterpret_cast<const char*>(FData), FSize); }

private:
    const uint8_t* FData;
    size_t FSize;
};

}  // namespace vt::fuzz
