// A small profile catalogue for the core and window tests: an MP3 profile first, then
// (unless left out) two Ogg profiles, the second mono at 22050 Hz and 64 kbit/s.
#pragma once

#include <QString>

namespace vt::test {

// Writes ADir + "formats.dat" (complemented, as the program reads it) and returns it.
QString WriteTestCatalogue(const QString& ADir, bool AWithOgg = true);

}  // namespace vt::test
