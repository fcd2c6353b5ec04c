// The transcoder's named options, grouped by what they steer. The option table
// (FFmpegOptions.cpp) sets them by name; each group starts at the defaults written here,
// and ResetDefaults brings a task back to them.
//
// Threads: set on the caller's thread before the run, read by the run.
#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "media/base/FFEntryPoints.h"
#include "media/transcode/FFOptions.h"

namespace vt {

struct TFrameHookEntry;

struct TAVStreamMap {
    int file_index, stream_index, sync_file_index, sync_stream_index;
};
struct TAVMetaDataMap {
    int file_idx;
    char type_;  // 'g', 's', 'c' or 'p'
    int index;
};
struct TAVChapterMap {
    int in_file, out_file;
};

// Which streams, tags and chapters go where, and forced formats and codecs.
struct TMappingOptions {
    std::vector<TAVStreamMap> stream_maps;
    std::vector<std::pair<TAVMetaDataMap, TAVMetaDataMap>> meta_data_maps;  // output side, input side
    int metadata_global_autocopy = 1, metadata_streams_autocopy = 1, metadata_chapters_autocopy = 1;
    std::vector<TAVChapterMap> chapter_maps;
    std::vector<int> streamid_map;
    std::vector<const AVCodec*> input_codecs;   // per input stream: a forced decoder or null
    std::vector<const AVCodec*> output_codecs;  // per output stream: the chosen encoder or null
    int opt_programid = 0;
    std::string last_asked_format;  // forced container for the next input or output
    // per input slot, per stream: time stamp scale for the next input ("itsscale"); 0 = none
    std::vector<std::vector<double>> input_files_ts_scale;
};

struct TAudioOptions {
    int sample_rate = 44100, channels = 2;
    AVSampleFormat sample_fmt = AV_SAMPLE_FMT_NONE;
    uint64_t channel_layout = 0;  // channel mask, 0 = unspecified
    float qscale = -99999.0f;
    bool disable = false;
    std::string codec_name;  // empty = automatic
    uint32_t codec_tag = 0;
    std::string language;
    int stream_copy = 0;
    int volume = 256;
    int sync_method = 0;
    float drift_threshold = 0.1f;
    std::string bitstream_filters;
};

// Timing and muxing.
struct TTimingOptions {
    int64_t recording_time = INT64_MAX, start_time = 0, recording_timestamp = 0, input_ts_offset = 0;
    bool copy_ts = false, copy_tb = false, opt_shortest = false;
    int64_t limit_filesize = 0;
    float mux_preload = 0.5f, mux_max_delay = 0.7f;
    bool loop_input = false;
    int loop_output = -1;
    float dts_delta_threshold = 10.0f;
    bool input_sync = false, rate_emu = false;
    int max_frames[4] = {INT_MAX, INT_MAX, INT_MAX, INT_MAX};
    int copy_initial_nonkeyframes = 0;
};

// Video (FFmpegVideo.cpp encodes it; "copy" copies it).
struct TVideoOptions {
    bool disable = false;
    int discard = 0;
    std::string codec_name;
    uint32_t codec_tag = 0;
    std::string language;
    int stream_copy = 0;
    std::string bitstream_filters;
    AVRational frame_rate{25, 0};
    int frame_width = 0, frame_height = 0;
    AVPixelFormat frame_pix_fmt = AV_PIX_FMT_NONE;
    float frame_aspect_ratio = 0;
    float qscale = 0;
    std::vector<uint16_t> intra_matrix, inter_matrix;  // 64 coefficients once set
    std::string rc_override_string;
    bool same_quality = false, do_deinterlace = false, qp_hist = false, intra_only = false, force_fps = false;
    int top_field_first = -1, me_threshold = 0, intra_dc_precision = 8;
    std::string vfilters;
    int sync_method = -1, global_header = 0, channel = 0;
    std::string standard, forced_key_frames;
    int sws_flags = 4;  // bicubic
    int do_pass = 0;
    std::string pass_logfilename_prefix;
    bool do_psnr = false;
    std::string vstats_filename;
    bool using_vhook = false;
};

struct TSubtitleOptions {
    bool disable = false;
    std::string codec_name;
    std::string language;
    uint32_t codec_tag = 0;
    int stream_copy = 0;
    std::string bitstream_filters;
};

struct TDiagnosticOptions {
    int verbose = 1;
    bool exit_on_error = false;
    bool do_pkt_dump = false, do_hex_dump = false;
    int thread_count = 1;
    int do_benchmark = 0;
};

// Every option of a task, group by group.
struct TTranscodeOptions {
    TMappingOptions Maps;
    TAudioOptions Audio;
    TTimingOptions Timing;
    TVideoOptions Video;
    TSubtitleOptions Subtitle;
    TDiagnosticOptions Diag;
    // The groups back at their defaults; what the task owns below is its own to release.
    void ResetGroups() { Maps = {}, Audio = {}, Timing = {}, Video = {}, Subtitle = {}, Diag = {}; }
    AVDictionary* metadata = nullptr;        // owned: tags for the outputs
    TFrameHookEntry* first_hook = nullptr;   // owned chain of picture hooks
    TFFOptions generic;  // codec, format and scaler options, applied to every context opened
};

}  // namespace vt
