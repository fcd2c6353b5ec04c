// Outputs are written beside their destination under a temporary name and moved into
// place when complete, so a file already there is replaced only by a whole new one
// and a failed conversion leaves nothing behind.
//
// A temporary file (".NAME.part-XXXXXX") is locked (flock) for as long as it is
// written. What a killed run left behind is unlocked, and the first output this
// process makes in a folder removes such leftovers there.
#pragma once

#include <string>
#include <sys/stat.h>
#include <utility>

namespace vt {

// A name the libraries open as a local file whatever characters it holds: a relative
// name with a colon before its first slash gets "./" in front, so that
// "Live: Song.mp3" or "a:b.wav" selects no protocol.
std::string LocalFileName(const std::string& APath);

// Local files only: what the programs open. A name whose "scheme:" selects a protocol
// other than "file" is refused with the reason ("" for a local name); the libraries
// get kLocalProtocols as their protocol whitelist, which also holds what a local
// playlist may name. The components open URLs only for a caller that asks (AllowUrls).
extern const char* const kLocalProtocols;
std::string NotALocalFile(const std::string& ALibraryName);

// The file a write to APath lands in: a symbolic link is followed to its target (the
// link stays a link); anything else is APath itself.
std::string ResolveOutputPath(const std::string& APath);

// True when a library file name stands for a local file that is, or can become, a
// regular file (not a pipe, device, FIFO or network address); APath gets its path,
// with symbolic links followed.
bool IsLocalFileOutput(const std::string& ALibraryName, std::string& APath);

// Whether a file could be created at APath: 0, or a negative library error code
// (the folder is missing, not writable, or APath is a folder).
int CheckOutputPath(const std::string& APath);

// Whether two names are one file: both exist and are the same file, or neither exists
// and both resolve to one path.
bool SameFile(const std::string& A, const std::string& B);

// A temporary file beside a destination, locked while it lives. Destroying it unlocks
// and removes the file unless it was moved into place.
class TPartFile {
public:
    TPartFile() = default;
    ~TPartFile() { Discard(); }
    TPartFile(TPartFile&& AOther) noexcept { *this = std::move(AOther); }
    TPartFile& operator=(TPartFile&& AOther) noexcept;
    TPartFile(const TPartFile&) = delete;
    TPartFile& operator=(const TPartFile&) = delete;

    // Makes an empty file of a new name in ADestination's folder (".NAME.part-XXXXXX",
    // within the folder's name limit, with the permissions a new file gets there) and
    // removes the leftovers of dead runs there first. 0, or a negative error code.
    int Create(const std::string& ADestination);
    bool Active() const { return !FPath.empty(); }
    const std::string& Path() const { return FPath; }
    const std::string& Destination() const { return FDestination; }

    // Moves the complete file over its destination in one step: 0, or a negative
    // error code (the temporary file is then removed).
    int Commit();
    // Moves the file into place only where no file is: 0; -EEXIST when one is there
    // (the temporary file is then removed, the file there untouched).
    int CommitIfAbsent();
    // Removes the temporary file.
    void Discard();

private:
    void Unlock();
    std::string FDestination, FPath;
    int FLock = -1;  // an open descriptor holding the flock
};

// An entry of this user's (a file, or a folder with O_DIRECTORY in AOpenFlags) that no
// live process holds locked: a descriptor that now holds its lock, with its status in
// AStat; -1 otherwise (someone else's, in use, or gone).
int LockIfAbandoned(const std::string& APath, int AOpenFlags, struct stat& AStat);

// Removes, in AFolder, the temporary files of runs that are no longer alive (no lock
// held on them). Done once per folder and process; TPartFile::Create calls it.
void RemoveDeadPartFiles(const std::string& AFolder);

// Reads a small file whole: only a regular file (never waiting on a FIFO or reading a
// device without end) of at most AMaxBytes. False with the reason ("PATH: why").
bool ReadSmallFile(const std::string& APath, size_t AMaxBytes, std::string& AData, std::string& AError);

}  // namespace vt
