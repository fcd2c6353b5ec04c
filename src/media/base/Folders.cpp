/*
 * Reports the program's folders. ExeFolder is worked out once from the /proc/self/exe link; the
 * temporary folder is shared under a lock, filled on first use from $TMPDIR or /tmp, and can be
 * replaced with SetTempFolder.
 */
#include "media/base/Folders.h"

#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace vt {

namespace {
std::mutex gFolderLock;  // guards gTempFolder
std::string gTempFolder;
}  // namespace

std::string IncludeTrailingPathDelimiter(const std::string& folder) {
    if (folder.empty() || folder.back() == '/') return folder;
    return folder + '/';
}

std::string ExeFolder() {
    static const std::string folder = [] {
        char buf[4096];
        // readlink does not add a terminator, so the length n builds the text.
        ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n <= 0) return std::string("./");
        std::string path(buf, static_cast<size_t>(n));
        return path.substr(0, path.rfind('/') + 1);
    }();
    return folder;
}

std::string TempFolder() {
    std::lock_guard<std::mutex> g(gFolderLock);
    // An empty value, including one left by SetTempFolder(""), makes the next call read $TMPDIR
    // again.
    if (gTempFolder.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        gTempFolder = IncludeTrailingPathDelimiter(tmp && *tmp ? tmp : "/tmp");
    }
    return gTempFolder;
}

void SetTempFolder(const std::string& folder) {
    std::lock_guard<std::mutex> g(gFolderLock);
    gTempFolder = IncludeTrailingPathDelimiter(folder.substr(0, 255));
}

}  // namespace vt
