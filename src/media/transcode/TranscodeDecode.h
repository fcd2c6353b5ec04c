// The transcoder's decoding stage (FFmpegAudio.cpp, FFmpegVideo.cpp): the decoders
// themselves belong to their input streams; this is what the stage shares.
//
// Threads: the run's; the decoder list is also walked by whoever lists the open
// codecs, under CodecListLock.
#pragma once

#include <vector>

#include "media/base/FFOwners.h"

namespace vt {

struct TAVInputStream;

struct TDecodeState {
    TFramePtr frame;                       // the decoded frame, reused
    std::vector<TAVInputStream*> decoders;  // the opened decoders, guarded by CodecListLock
};

}  // namespace vt
