// The transcoder's output stage: the output files, their streams with each stream's
// converter and encoder, and the muxing bookkeeping (FFmpegOpen.cpp makes them,
// FFmpegSetup.cpp opens them, FFmpegRun.cpp writes, FFmpegTags.cpp tags).
//
// Threads: made on the caller's thread while the task is set up, then used by the run
// alone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/base/FFEntryPoints.h"
#include "media/base/FFOwners.h"
#include "media/base/OutputFiles.h"
#include "media/transcode/AudioChunks.h"
#include "media/transcode/FileTags.h"

namespace vt {

struct TAVInputStream;

// A bitstream filter of an output stream's chain, with the packet it hands on (reused).
struct TBsfStage {
    TBsfPtr ctx;
    TPacketPtr out;
};

// The video or subtitle state of an output stream (FFmpegVideo.cpp): its filter graph,
// forced key frames, pass log and work frame.
struct TVideoOut;
struct TVideoOutFree {
    void operator()(TVideoOut* p) const;
};

// One output stream of a run. It owns what it allocates; in join mode the records of
// the later files share the first file's encoder (enc_owner is false there: they
// neither configure nor open it) and take over its sample queue at each part's end.
struct TAVOutputStream {
    int file_index = 0;
    int index = 0;          // within its output file
    int source_index = -1;  // global input stream number feeding it
    AVStream* st = nullptr;
    TSharedCodecContext enc;  // the encoder, or the copy parameters
    bool enc_owner = true;
    bool stream_copy = false;
    int encoding_needed = 0;
    int64_t frame_number = 0;
    TAVInputStream* sync_ist = nullptr;
    int64_t sync_opts = 0;   // samples handed to the encoder, at its rate
    bool sync_started = false;  // sync_opts placed by the first audio chunk
    int64_t input_lead = 0;     // samples the input's clock was ahead of sync_opts at the last chunk
    int64_t cur_pts = 0;     // end of the last written packet, stream time base
    int64_t last_dts = AV_NOPTS_VALUE;  // of the last written packet (join: on the first file's record)
    int64_t ts_shift = 0;    // join: keeps a part's packets after the previous part's
    bool ts_checked = false;
    std::vector<TBsfStage> bitstream_filters;
    std::string bitstream_filter_names;  // "a,b" for the chain's set-up
    // audio
    int audio_resample = 0;
    TSwrPtr swr;  // resampler or format converter
    bool swr_resamples = false;  // made for a rate or channel change
    int64_t swr_in = 0, swr_out = 0;  // samples given to and got from the converter since it was made
    AVSampleFormat resample_sample_fmt = AV_SAMPLE_FMT_NONE;
    int resample_channels = 0;
    int resample_sample_rate = 0;
    TAudioFifoPtr fifo;  // converted samples waiting for a full encoder frame
    TFramePtr frame;     // the encoder's input frame, reused
    AVCodecID codec_id = AV_CODEC_ID_NONE;  // kept for reopening in join mode
    // A long stream's audio on several cores: the encoder's settings kept before it was
    // opened, and once the first frame has decided for it, the chunked encoder.
    TCodecContextPtr chunk_template;
    bool chunk_decided = false;
    std::unique_ptr<TChunkedAudioEncoder> chunked;
    int show_fps = 0;
    // video and subtitle encoding (made with the stream, or on first use)
    std::unique_ptr<TVideoOut, TVideoOutFree> video;
};

// One output file of the run; in join mode every entry refers to one context.
struct TOutputFile {
    AVFormatContext* ctx = nullptr;
    std::vector<std::unique_ptr<TAVOutputStream>> streams;
    AVIOContext* unicode_pb = nullptr;  // opened by the unicode protocol
    int64_t packets_written = 0;        // join: counted on the first file's record
    std::string name;       // as the caller named it, for messages
    std::string dest_path;  // a local file's destination (links followed), written under part until complete
    TPartFile part;         // made when the run starts
    // A WAV output's "id3 " chunk is written after the muxer's trailer, with this cover.
    bool id3_chunk = false;
    std::vector<TTagField> id3_tags;      // as they were before the muxer renamed them for RIFF INFO
    const AVStream* id3_cover = nullptr;  // the input's picture; the inputs close after the outputs
    // Tags with several values, written as stand-ins and put in after the trailer.
    TRepeatedTags repeated_how = TRepeatedTags::Joined;
    std::vector<TTagField> repeated;
};

// A cover picture stream added to an output, waiting for its packet.
struct TCoverCopy {
    int OutputFile;
    int Stream;              // in the output
    const AVStream* Source;  // the input's picture, holding the packet
};

struct TMuxState {
    std::vector<TOutputFile> files;  // one slot per possible output
    int nb_files = 0;
    int dormant = 0;  // the outputs a sleeping task will make
    bool join = false;  // every part goes into the first output
    std::vector<TAVOutputStream*> streams;  // file by file, stream by stream
    int streams_per_file = 0;
    std::vector<TCoverCopy> covers;  // between CarryTagsAndCover and WriteCovers
    int64_t video_size = 0, audio_size = 0, extra_size = 0;  // bytes written, for the report
    int64_t total_duration = -1;  // of the output, when known (microseconds)
    std::string stop_note;        // what became of a stopped run's outputs, set as they close
};

}  // namespace vt
