#pragma once

namespace vt {

// Lets Qt's event loop service the media components' main-thread calls: a queued
// call wakes the loop at once, and main-thread waits keep Qt's events flowing.
// Call once on the main thread after the QCoreApplication exists.
void InstallQtMainThreadHooks();

}  // namespace vt
