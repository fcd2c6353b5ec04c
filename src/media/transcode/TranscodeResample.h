// The transcoder's conversion stage for sound (FFmpegAudio.cpp): the converter's output
// buffer and the silence used for padding, grown as needed and reused for the whole run.
// The converters themselves belong to their output streams.
//
// Threads: the run's.
#pragma once

#include <cstdint>
#include <vector>

#include "media/base/FFEntryPoints.h"
#include "media/base/FFOwners.h"

namespace vt {

struct TResampleState {
    TAVBufferPtr buffer;              // converter output
    std::vector<uint8_t*> planes;     // its planes
    int buffer_samples = 0;
    AVSampleFormat format = AV_SAMPLE_FMT_NONE;
    int channels = 0;
    std::vector<uint8_t*> plane_ptrs;  // plane pointers into a chunk
    TFramePtr silence;                 // silence for padding
};

}  // namespace vt
