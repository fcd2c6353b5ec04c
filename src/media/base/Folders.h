// The program's shared folders, each with a trailing "/".
#pragma once

#include <string>

namespace vt {

// The folder of the running executable.
std::string ExeFolder();

// The user's temporary folder as the system reports it ($TMPDIR, else /tmp) until the
// application sets it at start-up.
std::string TempFolder();
void SetTempFolder(const std::string& folder);

// Appends "/" unless the text already ends with one (an empty text stays empty).
std::string IncludeTrailingPathDelimiter(const std::string& folder);

}  // namespace vt
