// Owners of the media libraries' objects: std::unique_ptr with the library's free
// function as deleter, so every exit path frees each object exactly once.
#pragma once

#include <memory>

#include "media/base/FFEntryPoints.h"

namespace vt {

struct TFFFree {
    void operator()(AVCodecContext* p) const { ff::avcodec_free_context(&p); }
    void operator()(AVFrame* p) const { ff::av_frame_free(&p); }
    void operator()(AVPacket* p) const { ff::av_packet_free(&p); }
    void operator()(SwrContext* p) const { ff::swr_free(&p); }
    void operator()(AVAudioFifo* p) const { ff::av_audio_fifo_free(p); }
    void operator()(AVBSFContext* p) const { ff::av_bsf_free(&p); }
    void operator()(AVDictionary* p) const { ff::av_dict_free(&p); }
    void operator()(uint8_t* p) const { ff::av_free(p); }
};

using TCodecContextPtr = std::unique_ptr<AVCodecContext, TFFFree>;
using TFramePtr = std::unique_ptr<AVFrame, TFFFree>;
using TPacketPtr = std::unique_ptr<AVPacket, TFFFree>;
using TSwrPtr = std::unique_ptr<SwrContext, TFFFree>;
using TAudioFifoPtr = std::unique_ptr<AVAudioFifo, TFFFree>;
using TBsfPtr = std::unique_ptr<AVBSFContext, TFFFree>;
using TAVBufferPtr = std::unique_ptr<uint8_t, TFFFree>;

// The codec context an encoder shares between the records of a joined output.
using TSharedCodecContext = std::shared_ptr<AVCodecContext>;
inline TSharedCodecContext ShareCodecContext(AVCodecContext* p) { return TSharedCodecContext(p, TFFFree{}); }

// A frame or packet that cannot be had means memory is exhausted: the callers raise.
inline TFramePtr NewFrame() { return TFramePtr(ff::av_frame_alloc()); }
inline TPacketPtr NewPacket() { return TPacketPtr(ff::av_packet_alloc()); }

}  // namespace vt
