// The transcoder's encoding stage (FFmpegAudio.cpp, FFmpegVideo.cpp): the encoders
// themselves belong to their output streams; this is what the stage shares.
//
// Threads: the run's; the encoder list is also walked by whoever lists the open
// codecs, under CodecListLock.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "media/base/FFOwners.h"

namespace vt {

struct TAVOutputStream;

struct TEncodeState {
    std::vector<TAVOutputStream*> encoders;  // the opened encoders, guarded by CodecListLock
    TPacketPtr packet;                       // the encoded packet, reused
    TAVBufferPtr subtitle_out;               // encoded subtitles, 1 MiB, made on first use
    FILE* vstats_file = nullptr;             // "vstats": opened on the first encoded frame
    int64_t frames_dup = 0, frames_drop = 0;  // by the video frame-rate sync
    bool show_dup_or_drop = false;
};

}  // namespace vt
