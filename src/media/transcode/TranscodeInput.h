// The transcoder's input stage: the opened input files, their streams and the reading
// loop's bookkeeping (FFmpegOpen.cpp opens, FFmpegRun.cpp reads).
//
// Threads: filled on the caller's thread while the task is set up, then used by the run
// alone; last_read is also read by the read time-out check on whatever thread blocks.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

#include "media/base/FFEntryPoints.h"
#include "media/base/FFOwners.h"

namespace vt {

struct TInputFile {
    AVFormatContext* ctx = nullptr;
    AVIOContext* unicode_pb = nullptr;
    int64_t ts_offset = 0;            // added to every timestamp read from it (microseconds)
    int64_t start_time = 0;           // where reading it was asked to start (microseconds)
    std::vector<double> ts_scale;     // per stream, 0 = none
    // The streams known when the file was opened. A stream that shows up later while
    // reading (MPEG-TS, PS, FLV) has no place in the run's tables: its packets are dropped.
    int nb_streams = 0;
};

// One input stream of a run.
struct TAVInputStream {
    int file_index = 0;
    int index = 0;  // within its file
    AVStream* st = nullptr;
    TCodecContextPtr dec;  // the decoder, when decoding_needed
    int discard = 1;                // 1 until some output uses the stream
    int decoding_needed = 0;
    int64_t frame_number = 0;
    int64_t start = 0;  // wall clock at the start, for rate emulation
    int64_t next_pts = AV_NOPTS_VALUE;
    int64_t pts = 0;  // current position, microseconds
    int is_start = 1;
    bool clock_from_frame = true;  // the first decoded frame sets the clock
    int showed_multi_packet_warning = 0;
    bool is_past_recording_time = false;
    bool decoder_flushed = false;
};

struct TDemuxState {
    std::vector<TInputFile> files;  // one slot per possible input
    int nb_files = 0;
    int dormant = 0;  // the inputs a sleeping task will open
    // The run's tables: every stream of every input, numbered file by file.
    std::vector<std::unique_ptr<TAVInputStream>> streams;
    std::vector<int> file_first_stream;  // global number of each file's first stream
    std::vector<bool> eof;
    std::vector<bool> no_packet;  // the input said "try again" in this round
    int no_packet_count = 0;
    TPacketPtr packet;  // the packet being read, reused
    // When the last read began (INT64_MAX: none pending; 0: stop now).
    std::atomic<int64_t> last_read{INT64_MAX};
};

}  // namespace vt
