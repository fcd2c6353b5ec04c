// The process-wide entry-point table of the media libraries.
//
// The libraries are never linked: TFFLoader opens them with dlopen and binds every
// name listed here with dlsym. Each pointer is typed from the library's own
// declaration (decltype(&::name)), so a call with a wrong signature cannot compile.
// Call them as ff::name(...). A pointer is null while its library is not bound.
//
// Threads: the pointers are written only by TFFLoader::Load/Unload on the main thread,
// before and after any media work; everything else only reads them.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/avfft.h>
#include <libavcodec/bsf.h>
#include <libavdevice/avdevice.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/crc.h>
#include <libavutil/cpu.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/fifo.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/md5.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
#include <libavutil/time.h>
#include <libavutil/tx.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

// X(name): a required function; a missing one fails the load.
// O(name): an optional function; a missing one stays null.

#define FF_AVUTIL_ENTRY_POINTS(X, O)                                                      \
    X(avutil_version) X(av_version_info) X(av_log) X(av_vlog) X(av_log_set_callback)      \
    X(av_log_set_level) X(av_log_get_level) X(av_log_default_callback) X(av_log_set_flags)\
    X(av_default_item_name) X(av_strerror) X(av_malloc) X(av_mallocz) X(av_calloc)        \
    X(av_realloc) X(av_free) X(av_freep) X(av_strdup) X(av_strlcpy) X(av_strstart)        \
    X(av_gcd) X(av_reduce) X(av_rescale) X(av_rescale_rnd) X(av_rescale_q)                \
    X(av_rescale_q_rnd) X(av_compare_ts) X(av_find_nearest_q_idx) X(av_d2q)               \
    X(av_opt_find) X(av_opt_set) X(av_opt_get) X(av_opt_set_int) X(av_opt_get_int)        \
    X(av_opt_set_double) X(av_opt_set_q) X(av_opt_set_dict) X(av_opt_set_dict2)          \
    X(av_opt_next) X(av_opt_set_defaults) X(av_opt_set_sample_fmt) X(av_opt_set_chlayout) \
    X(av_opt_child_class_iterate) X(av_opt_free)                                          \
    X(av_dict_get) X(av_dict_set) X(av_dict_set_int) X(av_dict_copy) X(av_dict_free)      \
    X(av_dict_count) X(av_parse_time) X(av_parse_video_rate) X(av_parse_video_size)       \
    X(av_get_sample_fmt) X(av_get_sample_fmt_name) X(av_get_bytes_per_sample)             \
    X(av_get_sample_fmt_string) X(av_get_pix_fmt_string)                                  \
    X(av_sample_fmt_is_planar) X(av_get_packed_sample_fmt) X(av_get_planar_sample_fmt)    \
    X(av_samples_get_buffer_size) X(av_samples_alloc) X(av_samples_set_silence)           \
    X(av_samples_copy) X(av_get_pix_fmt) X(av_get_pix_fmt_name) X(av_pix_fmt_desc_get)    \
    X(av_image_copy) X(av_image_alloc) X(av_image_get_buffer_size) X(av_image_fill_arrays)\
    X(av_channel_layout_default) X(av_channel_layout_uninit) X(av_channel_layout_copy)    \
    X(av_channel_layout_compare) X(av_channel_layout_describe)                            \
    X(av_channel_layout_from_mask) X(av_channel_layout_from_string)                       \
    X(av_channel_layout_check)                                                            \
    X(av_frame_alloc) X(av_frame_free) X(av_frame_unref) X(av_frame_ref)                  \
    X(av_frame_move_ref) X(av_frame_clone) X(av_frame_get_buffer) X(av_frame_make_writable)\
    X(av_audio_fifo_alloc) X(av_audio_fifo_free) X(av_audio_fifo_write)                   \
    X(av_audio_fifo_read) X(av_audio_fifo_size) X(av_audio_fifo_drain)                    \
    X(av_audio_fifo_reset) X(av_audio_fifo_realloc)                                       \
    X(av_get_media_type_string) X(av_gettime) X(av_gettime_relative) X(av_usleep)         \
    X(av_tx_init) X(av_tx_uninit) X(av_cpu_count) X(av_opt_copy) X(av_audio_fifo_peek_at)  \
    X(av_md5_alloc) X(av_md5_init) X(av_md5_update) X(av_md5_final) X(av_crc_get_table)   \
    X(av_crc)

// The resampling library's entries, bound by FixupAvCore into the avCore library. Like every list
// here, each entry is passed to X, so a name the opened file does not export makes the bind throw
// and the library fail to load. swresample_version has to stay listed: FixupAvCore calls it right
// after binding to compare the run-time major version with the header's.
#define FF_SWRESAMPLE_ENTRY_POINTS(X, O)                                                  \
    X(swresample_version) X(swr_alloc) X(swr_alloc_set_opts2) X(swr_init) X(swr_free)     \
    X(swr_convert) X(swr_set_compensation) X(swr_get_delay) X(swr_get_out_samples)        \
    X(swr_is_initialized) X(swr_get_class) X(swr_next_pts) X(swr_set_matrix)

// The codec library's entries, bound by FixupAvCodec. Each pointer's type is taken from
// decltype(&::name), so every name here has to be declared by one of the headers included above,
// or this header stops compiling. The av_rdft entries, for instance, come from avfft.h and the
// av_bsf entries from bsf.h. avcodec_version is the one the version check calls.
#define FF_AVCODEC_ENTRY_POINTS(X, O)                                                     \
    X(avcodec_version) X(avcodec_find_decoder) X(avcodec_find_decoder_by_name)            \
    X(avcodec_find_encoder) X(avcodec_find_encoder_by_name) X(avcodec_alloc_context3)     \
    X(avcodec_free_context) X(avcodec_parameters_to_context)                              \
    X(avcodec_parameters_from_context) X(avcodec_parameters_copy)                         \
    X(avcodec_parameters_alloc) X(avcodec_parameters_free) X(avcodec_open2)               \
    X(avcodec_send_packet) X(avcodec_receive_frame) X(avcodec_send_frame)                 \
    X(avcodec_receive_packet) X(avcodec_flush_buffers) X(avcodec_string)                  \
    X(avcodec_descriptor_get) X(avcodec_descriptor_get_by_name) X(avcodec_get_name)       \
    X(avcodec_get_class) X(avcodec_get_type) X(av_codec_iterate) X(av_codec_is_encoder)   \
    X(av_codec_is_decoder) X(av_get_profile_name) X(avcodec_profile_name)                 \
    X(av_packet_alloc) X(av_packet_free) X(av_packet_unref) X(av_packet_ref)              \
    X(av_packet_move_ref) X(av_packet_clone) X(av_packet_rescale_ts) X(av_new_packet)     \
    X(av_packet_make_writable) X(av_grow_packet) X(av_shrink_packet)                      \
    X(av_packet_new_side_data) X(av_packet_get_side_data)                                 \
    X(av_bsf_get_by_name) X(av_bsf_alloc) X(av_bsf_init) X(av_bsf_send_packet)           \
    X(av_bsf_receive_packet) X(av_bsf_free) X(av_bsf_iterate) X(av_bsf_flush)             \
    X(av_parser_init) X(av_parser_parse2) X(av_parser_close)                              \
    X(av_get_audio_frame_duration2) X(av_get_bits_per_sample)                             \
    X(av_get_exact_bits_per_sample) X(av_get_pcm_codec) X(avcodec_decode_subtitle2)       \
    X(avsubtitle_free) X(avcodec_encode_subtitle) X(av_rdft_init) X(av_rdft_calc)         \
    X(av_rdft_end) X(avcodec_align_dimensions2) X(avcodec_find_best_pix_fmt_of_list)

// The container library's entries, bound by FixupAvFormat. avformat_network_init and
// avformat_network_deinit must stay in this list. Load calls the first as soon as avformat is
// bound, and Unload calls the second just before the pointers are cleared, so dropping either
// would leave a null pointer to be called.
#define FF_AVFORMAT_ENTRY_POINTS(X, O)                                                    \
    X(avformat_version) X(avformat_alloc_context) X(avformat_free_context)                \
    X(avformat_open_input) X(avformat_close_input) X(avformat_find_stream_info)           \
    X(av_find_best_stream) X(av_read_frame) X(av_read_pause) X(av_read_play)              \
    X(av_seek_frame) X(avformat_seek_file) X(avformat_flush)                              \
    X(avformat_alloc_output_context2) X(avformat_new_stream) X(avformat_write_header)     \
    X(avformat_init_output) X(av_interleaved_write_frame) X(av_write_frame)               \
    X(av_write_trailer) X(av_dump_format) X(av_guess_format) X(av_guess_codec)            \
    X(av_find_input_format) X(av_muxer_iterate) X(av_demuxer_iterate)                     \
    X(avformat_query_codec) X(av_codec_get_tag) X(av_codec_get_id) X(avio_open2)          \
    X(avio_closep) X(avio_close) X(avio_alloc_context) X(avio_context_free) X(avio_seek)  \
    X(avio_size) X(avio_feof) X(avio_flush) X(avio_write) X(avio_read) X(avio_skip)       \
    X(avio_find_protocol_name) X(avio_enum_protocols) X(avformat_get_class)               \
    X(av_filename_number_test) X(av_sdp_create) X(av_guess_sample_aspect_ratio)           \
    X(av_guess_frame_rate) X(avformat_match_stream_specifier) X(av_pkt_dump_log2)         \
    X(avformat_network_init) X(avformat_network_deinit) X(av_index_search_timestamp)

// The filter-graph entries, bound by FixupAvFilter. The av_buffersrc and av_buffersink names are
// declared by buffersrc.h and buffersink.h, not by avfilter.h, which is why those headers are
// included. Like any pointer of the table, these may be called only once their library has loaded;
// before that they are null.
#define FF_AVFILTER_ENTRY_POINTS(X, O)                                                    \
    X(avfilter_version) X(avfilter_get_by_name) X(avfilter_graph_alloc)                   \
    X(avfilter_graph_free) X(avfilter_graph_create_filter) X(avfilter_graph_parse_ptr)    \
    X(avfilter_graph_config) X(avfilter_inout_alloc) X(avfilter_inout_free)               \
    X(avfilter_link) X(av_buffersrc_add_frame_flags) X(av_buffersrc_add_frame)            \
    X(av_buffersink_get_frame) X(av_buffersink_get_frame_flags) X(av_buffersink_get_w)    \
    X(av_buffersink_get_h) X(av_buffersink_get_format) X(av_buffersink_get_time_base)     \
    X(av_buffersink_get_frame_rate) X(av_buffersink_get_sample_aspect_ratio)              \
    X(av_buffersink_set_frame_size) X(avfilter_get_class) X(avfilter_graph_alloc_filter)  \
    X(avfilter_init_str) X(avfilter_init_dict) X(av_filter_iterate)

// Two entries only: the version the check reads, and avdevice_register_all. FixupAvDevice calls
// the latter once the version has matched, so a successful load of avdevice has also registered
// its devices before any caller opens one.
#define FF_AVDEVICE_ENTRY_POINTS(X, O) X(avdevice_version) X(avdevice_register_all)

// The scaling library's entries, bound by FixupSwScale and checked through swscale_version.
// avfilter and avdevice open the folder's copy of this file as one of their dependencies before
// they themselves are opened.
#define FF_SWSCALE_ENTRY_POINTS(X, O)                                                     \
    X(swscale_version) X(sws_getContext) X(sws_getCachedContext) X(sws_scale)             \
    X(sws_freeContext) X(sws_get_class) X(sws_alloc_context) X(sws_init_context)

// The C library whose file streams and formatting the libraries' callers share.
#define FF_LIBC_ENTRY_POINTS(X, O)                                                        \
    X(fclose) X(fopen) X(fprintf) X(fread) X(fseek) X(ftell) X(fwrite) X(snprintf)        \
    X(strtod) X(strtok) X(strtol) X(vsprintf) X(vsnprintf)

// All lists in one. The extern declarations below and the definitions in FFLoad.cpp both expand
// this macro, so a name added to any per-library list gets its declaration and its
// null-initialised definition at once. Binding and clearing, though, go through each library's own
// list in its Fixup and Unfix functions.
#define FF_ALL_ENTRY_POINTS(X, O)                                                         \
    FF_AVUTIL_ENTRY_POINTS(X, O) FF_SWRESAMPLE_ENTRY_POINTS(X, O)                         \
    FF_AVCODEC_ENTRY_POINTS(X, O) FF_AVFORMAT_ENTRY_POINTS(X, O)                          \
    FF_AVFILTER_ENTRY_POINTS(X, O) FF_AVDEVICE_ENTRY_POINTS(X, O)                         \
    FF_SWSCALE_ENTRY_POINTS(X, O) FF_LIBC_ENTRY_POINTS(X, O)

namespace ff {
// Declares ff::name as a pointer of exactly the global function's type; ff::av_malloc, for
// example, is a void* (*)(size_t). The leading :: is needed because, once ff's pointer is
// declared, as it is where FFLoad.cpp defines it, the unqualified name inside namespace ff would
// find the pointer itself.
#define FF_DECLARE_ENTRY_POINT(name) extern decltype(&::name) name;
// Required and optional entries differ only in how they are bound, so both slots take the same
// declarer.
FF_ALL_ENTRY_POINTS(FF_DECLARE_ENTRY_POINT, FF_DECLARE_ENTRY_POINT)
#undef FF_DECLARE_ENTRY_POINT
}  // namespace ff
