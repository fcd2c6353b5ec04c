// Outputs are written beside their destination under a temporary name and moved into
// place when complete, so a file already there is replaced only by a whole new one
// and a failed conversion leaves nothing behind.
#pragma once

#include <string>

namespace vt {

// True when a library file name stands for a local file that is, or can become, a
// regular file (not a pipe, device, FIFO or network address); APath gets its path.
bool IsLocalFileOutput(const std::string& ALibraryName, std::string& APath);

// Whether a file could be created at APath: 0, or a negative library error code
// (the folder is missing, not writable, or APath is a folder).
int CheckOutputPath(const std::string& APath);

// Creates an empty file of a new name in APath's folder (".NAME.part-XXXXXX", with the
// permissions a new file gets there). 0 and ATemp, or a negative library error code.
int CreateFileBeside(const std::string& APath, std::string& ATemp);

// Moves a complete temporary file over its destination in one step: 0, or a negative
// library error code (the temporary file is then removed).
int MoveIntoPlace(const std::string& ATemp, const std::string& APath);

}  // namespace vt
