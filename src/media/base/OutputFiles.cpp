#include "OutputFiles.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "UnicodeProtocol.h"

namespace vt {

namespace {

// AVERROR(e) without the libraries' headers: their error codes are negated errno values.
int Err(int e) { return -e; }

std::string FolderOf(const std::string& APath) {
    const size_t slash = APath.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : APath.substr(0, slash);
}

}  // namespace

bool IsLocalFileOutput(const std::string& ALibraryName, std::string& APath) {
    std::string path = FromLibraryFileName(ALibraryName);
    if (path.rfind("file:", 0) == 0) {
        path = path.substr(5);
    } else {
        // Any other "scheme:" names a protocol ("pipe:", "tcp:", ...); a colon after a
        // slash is part of a file name.
        const size_t colon = path.find(':');
        if (colon != std::string::npos && path.find('/') > colon) return false;
    }
    if (path.empty() || path == "-") return false;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
    APath = path;
    return true;
}

int CheckOutputPath(const std::string& APath) {
    struct stat st;
    if (::stat(APath.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Err(EISDIR);
    const std::string folder = FolderOf(APath);
    if (::stat(folder.c_str(), &st) != 0) return Err(errno);
    if (!S_ISDIR(st.st_mode)) return Err(ENOTDIR);
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return Err(errno);
    return 0;
}

int CreateFileBeside(const std::string& APath, std::string& ATemp) {
    const std::string folder = FolderOf(APath);
    const size_t slash = APath.rfind('/');
    const std::string name = slash == std::string::npos ? APath : APath.substr(slash + 1);
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = folder + "/." + name + ".part-";
        for (int i = 0; i < 6; ++i) temp += digits[random() % (sizeof digits - 1)];
        // O_EXCL: never someone else's file; 0666 under the umask: the permissions the
        // output would have had if written in place.
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            ATemp = temp;
            return 0;
        }
        if (errno != EEXIST) return Err(errno);
    }
    return Err(EEXIST);
}

int MoveIntoPlace(const std::string& ATemp, const std::string& APath) {
    if (::rename(ATemp.c_str(), APath.c_str()) == 0) return 0;
    const int e = errno;
    ::unlink(ATemp.c_str());
    return Err(e);
}

}  // namespace vt
