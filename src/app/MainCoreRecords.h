// The core's own part of the encoder's interface, kept out of MainCore.h so that the
// windows which include it do not take in the media headers.
#pragma once

#include "app/MainCore.h"
#include "media/transcode/FFEncode.h"

namespace vt {

struct TMainCore::TTaskRecords {
    TInputOptions In;
    TOutputOptions Out;
};

}  // namespace vt
