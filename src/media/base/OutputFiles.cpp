#include "media/base/OutputFiles.h"

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "media/base/UnicodeProtocol.h"

namespace vt {

namespace {

// AVERROR(e) without the libraries' headers: their error codes are negated errno values.
int Err(int e) { return -e; }

std::string FolderOf(const std::string& APath) {
    const size_t slash = APath.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : APath.substr(0, slash);
}

std::string NameOf(const std::string& APath) {
    const size_t slash = APath.rfind('/');
    return slash == std::string::npos ? APath : APath.substr(slash + 1);
}

const char kPartMark[] = ".part-";
const size_t kRandomChars = 6;
const char kRandomAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";

// ".NAME.part-XXXXXX": a leading dot, the mark and six characters of the alphabet.
bool IsPartFileName(const std::string& AName) {
    const size_t tail = sizeof kPartMark - 1 + kRandomChars;
    if (AName.size() < 1 + tail || AName[0] != '.') return false;
    if (AName.compare(AName.size() - tail, sizeof kPartMark - 1, kPartMark) != 0) return false;
    return AName.find_first_not_of(kRandomAlphabet, AName.size() - kRandomChars) == std::string::npos;
}

// The destination's name cut so that the temporary name fits the folder's limit, at a
// character boundary of its UTF-8.
std::string PartStem(const std::string& AFolder, const std::string& AName) {
    long limit = ::pathconf(AFolder.c_str(), _PC_NAME_MAX);
    if (limit <= 0) limit = NAME_MAX;
    const size_t extra = 1 + (sizeof kPartMark - 1) + kRandomChars;
    const size_t room = size_t(limit) > extra ? size_t(limit) - extra : 1;
    if (AName.size() <= room) return AName;
    size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(AName[cut]) & 0xC0) == 0x80) --cut;
    return AName.substr(0, cut);
}

// An unnamed file in the folder, locked, then given its name: no other process ever
// sees it unlocked. 0 and the descriptor, or a negative error code.
int CreateLockedUnnamed(const std::string& AFolder, int& AFd) {
    AFd = ::open(AFolder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (AFd < 0) return Err(errno);
    if (::flock(AFd, LOCK_EX) != 0) {
        const int e = errno;
        ::close(AFd);
        AFd = -1;
        return Err(e);
    }
    return 0;
}

int LinkUnnamed(int AFd, const std::string& APath) {
    // linkat with AT_EMPTY_PATH needs a privilege; the descriptor's /proc entry does not.
    const std::string proc = "/proc/self/fd/" + std::to_string(AFd);
    if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, APath.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    return Err(errno);
}

std::mutex& CleanedFoldersLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

const char* const kLocalProtocols = "file";

std::string NotALocalFile(const std::string& ALibraryName) {
    if (UsesUnicodeProtocol(ALibraryName)) return {};  // our own file protocol
    // The libraries' rule: a run of scheme characters up to a colon names a protocol.
    const size_t end = ALibraryName.find_first_not_of(
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.,");
    if (end == std::string::npos || end == 0 || ALibraryName[end] != ':') return {};
    const std::string scheme = ALibraryName.substr(0, end);
    if (scheme == "file") return {};
    const std::string name = FromLibraryFileName(ALibraryName);
    return name + ": only local files can be opened (\"" + scheme + ":\" names a protocol)";
}

std::string LocalFileName(const std::string& APath) {
    // Only a colon before the first slash can make a name look like "scheme:...".
    const size_t colon = APath.find(':');
    if (colon == std::string::npos || APath.find('/') < colon) return APath;
    return "./" + APath;
}

std::string ResolveOutputPath(const std::string& APath) {
    std::string path = APath;
    struct stat st;
    // A link to a file that exists: its real path. A dangling link: the name it points
    // to, one link at a time (a device under /proc/self/fd is written through as it is).
    for (int hops = 0; hops < 40 && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode); ++hops) {
        struct stat target;
        if (::stat(path.c_str(), &target) == 0) {
            if (!S_ISREG(target.st_mode)) return path;
            char* real = ::realpath(path.c_str(), nullptr);
            if (!real) return path;
            std::string resolved = real;
            std::free(real);
            return resolved;
        }
        char link[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
        if (n <= 0) return path;
        const std::string to(link, size_t(n));
        path = to[0] == '/' ? to : FolderOf(path) + "/" + to;
    }
    return path;
}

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
    APath = ResolveOutputPath(path);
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

bool SameFile(const std::string& A, const std::string& B) {
    struct stat a, b;
    const bool hasA = ::stat(A.c_str(), &a) == 0, hasB = ::stat(B.c_str(), &b) == 0;
    if (hasA && hasB) return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    if (hasA || hasB) return false;
    // Neither exists yet: the same name in the same folder.
    char* fa = ::realpath(FolderOf(A).c_str(), nullptr);
    char* fb = ::realpath(FolderOf(B).c_str(), nullptr);
    const bool same = fa && fb && std::string(fa) == fb && NameOf(A) == NameOf(B);
    std::free(fa);
    std::free(fb);
    return same;
}

TPartFile& TPartFile::operator=(TPartFile&& AOther) noexcept {
    if (this != &AOther) {
        Discard();
        FDestination = std::move(AOther.FDestination);
        FPath = std::move(AOther.FPath);
        FLock = std::exchange(AOther.FLock, -1);
        AOther.FPath.clear();
        AOther.FDestination.clear();
    }
    return *this;
}

int TPartFile::Create(const std::string& ADestination) {
    Discard();
    const std::string folder = FolderOf(ADestination);
    RemoveDeadPartFiles(folder);
    const std::string stem = folder + "/." + PartStem(folder, NameOf(ADestination)) + kPartMark;
    std::random_device seed;
    std::mt19937 random(seed());
    int fd = -1;
    int r = CreateLockedUnnamed(folder, fd);
    bool unnamed = r == 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = stem;
        for (size_t i = 0; i < kRandomChars; ++i) temp += kRandomAlphabet[random() % (sizeof kRandomAlphabet - 1)];
        if (unnamed) {
            r = LinkUnnamed(fd, temp);
            if (r < 0 && r != Err(EEXIST)) {  // no /proc: made by name below
                ::close(fd);
                fd = -1;
                unnamed = false;
                --attempt;
                continue;
            }
        } else {
            // No unnamed files here (an old file system, no /proc): made by name and
            // locked at once; a cleaner can only meet it in the moment between.
            fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            r = fd >= 0 ? 0 : Err(errno);
            if (fd >= 0) ::flock(fd, LOCK_EX);
        }
        if (r == 0) {
            FDestination = ADestination;
            FPath = temp;
            FLock = fd;
            return 0;
        }
        if (r != Err(EEXIST)) break;
    }
    if (fd >= 0) ::close(fd);
    return r == 0 ? Err(EEXIST) : r;
}

int TPartFile::Commit() {
    if (!Active()) return Err(EBADF);
    int r = 0;
    if (::rename(FPath.c_str(), FDestination.c_str()) == 0)
        FPath.clear();
    else
        r = Err(errno);
    Discard();
    return r;
}

int TPartFile::CommitIfAbsent() {
    if (!Active()) return Err(EBADF);
    int r = 0;
    if (::renameat2(AT_FDCWD, FPath.c_str(), AT_FDCWD, FDestination.c_str(), RENAME_NOREPLACE) == 0) {
        FPath.clear();
    } else if (errno == EINVAL || errno == ENOSYS) {
        // No such rename on this file system: a hard link fails where a file is, too.
        if (::link(FPath.c_str(), FDestination.c_str()) == 0) {
            ::unlink(FPath.c_str());
            FPath.clear();
        } else {
            r = Err(errno);
        }
    } else {
        r = Err(errno);
    }
    Discard();
    return r;
}

void TPartFile::Discard() {
    if (!FPath.empty()) ::unlink(FPath.c_str());
    FPath.clear();
    Unlock();
}

void TPartFile::Unlock() {
    if (FLock >= 0) ::close(FLock);  // closing lets the lock go
    FLock = -1;
}

int LockIfAbandoned(const std::string& APath, int AOpenFlags, struct stat& AStat) {
    const int fd = ::open(APath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | AOpenFlags);
    if (fd < 0) return -1;
    if (::fstat(fd, &AStat) == 0 && AStat.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    ::close(fd);
    return -1;
}

void RemoveDeadPartFiles(const std::string& AFolder) {
    char* real = ::realpath(AFolder.c_str(), nullptr);
    if (!real) return;
    const std::string folder = real;
    std::free(real);
    {
        // Guards the folders done; the scan itself runs outside the lock.
        static std::set<std::string> done;
        std::lock_guard<std::mutex> g(CleanedFoldersLock());
        if (!done.insert(folder).second) return;
    }
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (!IsPartFileName(name)) continue;
        const std::string path = folder + "/" + name;
        struct stat st;
        const int fd = LockIfAbandoned(path, O_NONBLOCK, st);
        if (fd < 0) continue;
        // A regular file, and still the one locked (not renamed into place meanwhile)?
        struct stat now;
        if (S_ISREG(st.st_mode) && ::lstat(path.c_str(), &now) == 0 && now.st_ino == st.st_ino &&
            now.st_dev == st.st_dev)
            ::unlink(path.c_str());
        ::close(fd);
    }
    ::closedir(dir);
}

bool ReadSmallFile(const std::string& APath, size_t AMaxBytes, std::string& AData, std::string& AError) {
    // Non-blocking: opening a FIFO with no writer must not wait.
    const int fd = ::open(APath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        AError = APath + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    std::string why;
    if (::fstat(fd, &st) != 0)
        why = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        why = "not a regular file";
    else if (uint64_t(st.st_size) > AMaxBytes)
        why = "larger than " + std::to_string(AMaxBytes >> 10) + " KiB";
    std::string data;
    while (why.empty()) {
        // Read to one byte past the cap: a file that grew meanwhile is refused too.
        char buffer[65536];
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, AMaxBytes + 1 - data.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) why = std::strerror(errno);
        if (n <= 0) break;
        data.append(buffer, size_t(n));
        if (data.size() > AMaxBytes) why = "larger than " + std::to_string(AMaxBytes >> 10) + " KiB";
    }
    ::close(fd);
    if (!why.empty()) {
        AError = APath + ": " + why;
        return false;
    }
    AData = std::move(data);
    return true;
}

}  // namespace vt
