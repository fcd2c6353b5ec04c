// One audio stream encoded on several cores: see AudioChunks.h.
#include "media/transcode/AudioChunks.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "media/transcode/FFmpeg.h"

namespace vt {

struct TChunkedAudioEncoder::TJob {
    int64_t first = 0;  // chunk time of the first sample given to its encoder
    int64_t start = 0;  // its own start: the joint with the chunk before is at or after it
    int64_t next = 0;   // the next chunk's start, where the joint after it is looked for
    int count = 0;      // samples in `samples`
    bool last = false;
    bool done = false;  // FLock
    bool lent = false;  // encoded on a core the budget lent (FLock)
    bool queued = false;  // given to the helpers (FLock)
    TFramePtr samples;  // the samples, their capacity kept for the next chunk
    TFramePtr work;     // an encoder frame, reused
    TCodecContextPtr enc;  // kept after a chunk but the last: the stream may go on with it
    std::vector<TPacketPtr> packets;  // [0, used) hold this chunk's packets; the rest are shells
    size_t used = 0;
    std::string error;
};

namespace {

int64_t EndOf(const AVPacket* APacket) { return APacket->pts + std::max<int64_t>(APacket->duration, 0); }

int64_t RoundUp(int64_t AValue, int64_t AStep) { return (AValue + AStep - 1) / AStep * AStep; }

}  // namespace

TChunkedAudioEncoder::TChunkedAudioEncoder(AVCodecContext* ATemplate, const AVCodecContext* AOpened,
                                           const TJointRules& ARules, std::shared_ptr<TCoreBudget> ABudget,
                                           int64_t AChunkSamples, TSink ASink)
    : FTemplate(ATemplate), FRules(ARules), FBudget(std::move(ABudget)), FSink(std::move(ASink)) {
    FFrameSize = AOpened->frame_size > 0 ? AOpened->frame_size : 4096;
    FRate = AOpened->sample_rate;
    if (AOpened->extradata && AOpened->extradata_size > 0)
        FHeaders.assign(AOpened->extradata, AOpened->extradata + AOpened->extradata_size);
    // Chunks, pre-roll and overlap are whole encoder frames, so every chunk's encoder
    // frames fall where the stream's own do.
    const int64_t step = std::lcm<int64_t>(FFrameSize, std::max<int64_t>(FRules.grid, 1));
    FRules.preroll = RoundUp(FRules.preroll, step);
    FRules.overlap = RoundUp(FRules.overlap, FFrameSize);
    FChunk = RoundUp(std::max(AChunkSamples, FRules.preroll + FRules.overlap + FFrameSize), step);
    const int cores = FBudget ? std::max(FBudget->Cores(), 1) : 1;
    FMaxInFlight = size_t(2 * cores);
    FBuffer.reset(ff::av_audio_fifo_alloc(AOpened->sample_fmt, AOpened->ch_layout.nb_channels,
                                          static_cast<int>(FChunk + FRules.preroll + FRules.overlap + FFrameSize)));
    if (!FBuffer) throw FFmpegException("Out of memory in do_audio_out");
    if (FRules.independent) FFlac.Begin(AOpened);
    // An encoder that does not set its stream up the same way each time is not split.
    TCodecContextPtr probe = OpenInstance();
    if (std::vector<uint8_t>(probe->extradata, probe->extradata + std::max(probe->extradata_size, 0)) != FHeaders)
        throw FFmpegException("the encoder's set-up headers differ between two of its instances");
}

TChunkedAudioEncoder::~TChunkedAudioEncoder() {
    FCancel = true;
    {
        std::lock_guard<std::mutex> g(FLock);
        FStopping = true;
        for (const TJob* job : FQueue)
            if (job->lent) FBudget->GiveBack();
        FQueue.clear();
    }
    FWork.notify_all();
    for (std::thread& t : FHelpers) t.join();
}

TCodecContextPtr CopyEncoderSettings(const AVCodecContext* ASource, const AVCodec* ACodec) {
    TCodecContextPtr c(ff::avcodec_alloc_context3(ACodec));
    if (!c) throw FFmpegException("Could not alloc output stream");
    if (ff::av_opt_copy(c.get(), ASource) < 0 ||
        (ACodec->priv_class && c->priv_data && ASource->priv_data && ff::av_opt_copy(c->priv_data, ASource->priv_data) < 0))
        throw FFmpegException("Out of memory while opening the encoder");
    ff::av_channel_layout_uninit(&c->ch_layout);
    if (ff::av_channel_layout_copy(&c->ch_layout, &ASource->ch_layout) < 0)
        throw FFmpegException("Out of memory while opening the encoder");
    c->codec_type = ASource->codec_type;
    c->codec_id = ASource->codec_id;
    c->time_base = ASource->time_base;
    c->sample_rate = ASource->sample_rate;
    c->sample_fmt = ASource->sample_fmt;
    return c;
}

TCodecContextPtr TChunkedAudioEncoder::OpenInstance() const {
    TCodecContextPtr c = CopyEncoderSettings(FTemplate.get(), FTemplate->codec);
    if (ff::avcodec_open2(c.get(), FTemplate->codec, nullptr) < 0)
        throw FFmpegException("Error while opening an encoder for a chunk of the audio");
    return c;
}

void TChunkedAudioEncoder::Push(const AVFrame* AFrame, int64_t APosition) {
    if (FPushed == 0 && FShifts.empty())
        FShifts.push_back({0, APosition});
    else if (APosition != ToStream(FPushed))
        FShifts.push_back({FPushed, APosition - FPushed});  // a gap the output keeps
    if (FRules.independent) FFlac.AddSamples(AFrame);
    if (FSerial) {  // one encoder goes on alone
        EncodeRange(*FPrev, FPrev->enc.get(), AFrame, 0, AFrame->nb_samples, FPushed);
        FPushed += AFrame->nb_samples;
        return SinkWritten();
    }
    if (ff::av_audio_fifo_write(FBuffer.get(), reinterpret_cast<void**>(AFrame->extended_data),
                                AFrame->nb_samples) < AFrame->nb_samples)
        throw FFmpegException("av_fifo_realloc2() failed");
    FPushed += AFrame->nb_samples;
    // A chunk is cut once its overlap is in, and samples are left for the last one.
    while (!FSerial && FPushed > FNextStart + FChunk + FRules.overlap) Dispatch(false);
}

void TChunkedAudioEncoder::Finish() {
    if (!FSerial) {
        Dispatch(true);
        while (!FSerial && !FInFlight.empty()) MuxDone(true);
    }
    if (FSerial) {
        if (ff::avcodec_send_frame(FPrev->enc.get(), nullptr) < 0) throw FFmpegException("Audio encoding failed");
        Receive(*FPrev, FPrev->enc.get());
        FPrev->last = true;
        SinkWritten();
    }
    FPrev.reset();
}

void TChunkedAudioEncoder::Dispatch(bool ALast) {
    while (FInFlight.size() >= FMaxInFlight && !FSerial) MuxDone(true);  // memory stays bounded
    if (FSerial) return;
    TJobPtr job;
    if (!FSpare.empty()) {
        job = std::move(FSpare.back());
        FSpare.pop_back();
    } else {
        job = std::make_unique<TJob>();
    }
    job->start = FNextStart;
    job->first = std::max<int64_t>(0, FNextStart - FRules.preroll);
    job->next = ALast ? FPushed : FNextStart + FChunk;
    const int64_t end = ALast ? FPushed : job->next + FRules.overlap;
    job->count = static_cast<int>(end - job->first);
    job->last = ALast;
    job->done = job->queued = false;
    job->used = 0;
    job->error.clear();
    EnsureSamples(*job, job->count);
    if (job->count > 0 &&
        ff::av_audio_fifo_peek_at(FBuffer.get(), reinterpret_cast<void**>(job->samples->extended_data),
                                  job->count, static_cast<int>(job->first - FBufferFirst)) < job->count)
        throw FFmpegException("Audio encoding failed");
    if (!ALast) {  // what no later chunk reads goes: all before the next chunk's pre-roll
        const int64_t keep = std::max<int64_t>(job->next - FRules.preroll, 0);
        ff::av_audio_fifo_drain(FBuffer.get(), static_cast<int>(keep - FBufferFirst));
        FBufferFirst = keep;
    }
    FNextStart = job->next;
    ++FChunks;
    TJob* j = job.get();
    FInFlight.push_back(std::move(job));
    // A helper encodes it on one of the task's cores: its own, or one the budget lends
    // while no task waits. With none free, this thread writes what is done meanwhile.
    for (;;) {
        {
            std::unique_lock<std::mutex> l(FLock);
            const bool own = !FOwnCoreBusy;
            j->lent = !own && FBudget->TryBorrow();
            if (own || j->lent) {
                FOwnCoreBusy = true;
                j->queued = true;
                FQueue.push_back(j);
                if (FIdleHelpers == 0 && FHelpers.size() < size_t(std::max(FBudget->Cores(), 1)))
                    FHelpers.emplace_back(&TChunkedAudioEncoder::HelperLoop, this);
                break;
            }
            const int finished = FFinished;
            FDone.wait(l, [this, finished] { return FFinished != finished; });
        }
        MuxDone(false);
        if (FSerial) return;  // it went to the one encoder with the rest
    }
    if (j->lent) ++FChunksLent;
    FWork.notify_one();
    MuxDone(false);
}

void TChunkedAudioEncoder::EnsureSamples(TJob& AJob, int ACount) const {
    if (AJob.samples && AJob.samples->nb_samples >= ACount) return;
    AJob.samples = NewFrame();
    if (!AJob.samples) throw FFmpegException("Out of memory in do_audio_out");
    AJob.samples->format = FTemplate->sample_fmt;
    ff::av_channel_layout_copy(&AJob.samples->ch_layout, &FTemplate->ch_layout);
    AJob.samples->nb_samples = std::max(ACount, 1);
    if (ff::av_frame_get_buffer(AJob.samples.get(), 0) < 0) throw FFmpegException("Out of memory in do_audio_out");
}

void TChunkedAudioEncoder::HelperLoop() {
    for (;;) {
        TJob* job;
        {
            std::unique_lock<std::mutex> l(FLock);
            ++FIdleHelpers;
            FWork.wait(l, [this] { return FStopping || !FQueue.empty(); });
            --FIdleHelpers;
            if (FQueue.empty()) return;  // stopping
            job = FQueue.front();
            FQueue.pop_front();
        }
        Encode(*job);
        {
            std::lock_guard<std::mutex> g(FLock);
            if (job->lent)
                FBudget->GiveBack();
            else
                FOwnCoreBusy = false;
            job->done = true;
            ++FFinished;
        }
        FDone.notify_all();
    }
}

void TChunkedAudioEncoder::Encode(TJob& AJob) const {
    try {
        AJob.enc = OpenInstance();
        const AVCodecContext* enc = AJob.enc.get();
        if (std::vector<uint8_t>(enc->extradata, enc->extradata + std::max(enc->extradata_size, 0)) != FHeaders)
            throw FFmpegException("the encoder's set-up headers differ between two of its instances");
        EncodeRange(AJob, AJob.enc.get(), AJob.samples.get(), 0, AJob.count, AJob.first);
        if (AJob.last) {
            if (ff::avcodec_send_frame(AJob.enc.get(), nullptr) < 0) throw FFmpegException("Audio encoding failed");
            Receive(AJob, AJob.enc.get());
            AJob.enc.reset();
        }
    } catch (const std::exception& e) {
        AJob.error = e.what();
        AJob.enc.reset();
    }
}

// Samples [AFrom, ATo) of ASamples, at APosition (chunk time) for AFrom, as encoder
// frames into AEnc, its packets into AJob.
void TChunkedAudioEncoder::EncodeRange(TJob& AJob, AVCodecContext* AEnc, const AVFrame* ASamples, int AFrom, int ATo,
                                       int64_t APosition) const {
    if (!AJob.work) {
        AJob.work = NewFrame();
        if (!AJob.work) throw FFmpegException("Out of memory in do_audio_out");
        AJob.work->format = AEnc->sample_fmt;
        ff::av_channel_layout_copy(&AJob.work->ch_layout, &AEnc->ch_layout);
        AJob.work->sample_rate = AEnc->sample_rate;
        AJob.work->nb_samples = FFrameSize;
        if (ff::av_frame_get_buffer(AJob.work.get(), 0) < 0) throw FFmpegException("Out of memory in do_audio_out");
    }
    AVFrame* work = AJob.work.get();
    for (int pos = AFrom; pos < ATo; pos += FFrameSize) {
        if (FCancel) throw FFmpegException("stopped");
        const int n = std::min(FFrameSize, ATo - pos);
        work->nb_samples = FFrameSize;
        if (ff::av_frame_make_writable(work) < 0) throw FFmpegException("Out of memory in do_audio_out");
        ff::av_samples_copy(work->extended_data, ASamples->extended_data, 0, pos, n, AEnc->ch_layout.nb_channels,
                            AEnc->sample_fmt);
        work->nb_samples = n;
        work->pts = APosition + (pos - AFrom);
        if (ff::avcodec_send_frame(AEnc, work) < 0) throw FFmpegException("Audio encoding failed");
        Receive(AJob, AEnc);
    }
}

void TChunkedAudioEncoder::Receive(TJob& AJob, AVCodecContext* AEnc) {
    for (;;) {
        if (AJob.used == AJob.packets.size()) {
            AJob.packets.push_back(NewPacket());
            if (!AJob.packets.back()) throw FFmpegException("Out of memory while encoding");
        }
        const int r = ff::avcodec_receive_packet(AEnc, AJob.packets[AJob.used].get());
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
        if (r < 0) throw FFmpegException("Audio encoding failed");
        ++AJob.used;
    }
}

// The oldest chunks, in order, once encoded: AWaitForOne waits for the oldest.
void TChunkedAudioEncoder::MuxDone(bool AWaitForOne) {
    while (!FSerial && !FInFlight.empty()) {
        TJob& job = *FInFlight.front();
        {
            std::unique_lock<std::mutex> l(FLock);
            if (!job.done) {
                if (!AWaitForOne) return;
                FDone.wait(l, [&job] { return job.done; });
            }
        }
        AWaitForOne = false;
        if (!job.error.empty()) throw FFmpegException(job.error);
        if (FPrev) {
            size_t nextFrom = 0;
            const size_t prevEnd = FindJoint(*FPrev, job, nextFrom);
            if (prevEnd == kNoJoint) return GoOnWithOneEncoder();
            for (size_t i = FPrevWritten; i < prevEnd; ++i) Sink(FPrev->packets[i].get(), false);
            Recycle(std::move(FPrev));  // written up to the joint: its buffers go back
            FPrevWritten = nextFrom;
        } else {
            FPrevWritten = 0;
        }
        FPrev = std::move(FInFlight.front());
        FInFlight.pop_front();
        SinkWritten();
    }
}

void TChunkedAudioEncoder::Recycle(TJobPtr AJob) {
    for (size_t i = 0; i < AJob->used; ++i) ff::av_packet_unref(AJob->packets[i].get());
    AJob->used = 0;
    AJob->enc.reset();
    FSpare.push_back(std::move(AJob));
}

// What the chunk before's joint cannot touch: all of the last chunk, all once one
// encoder goes on alone, else what ends a pre-roll before the next chunk.
void TChunkedAudioEncoder::SinkWritten() {
    const int64_t safe = FPrev->next - FRules.preroll;
    while (FPrevWritten < FPrev->used &&
           (FSerial || FPrev->last || EndOf(FPrev->packets[FPrevWritten].get()) <= safe)) {
        const bool lastOfStream = FPrev->last && FPrevWritten + 1 == FPrev->used;
        Sink(FPrev->packets[FPrevWritten++].get(), lastOfStream);
    }
    if (FSerial && FPrevWritten == FPrev->used) FPrevWritten = FPrev->used = 0;  // the shells are used again
}

// Two chunks with no joint (a Vorbis encoder whose long blocks fall elsewhere through a
// steady sound, an MP3 reservoir with no room at any boundary): the earlier chunk's
// encoder goes on through the rest of the stream on this thread, as one encoder would.
// The chunks cut after it give their samples back to it.
void TChunkedAudioEncoder::GoOnWithOneEncoder() {
    FCancel = true;  // the helpers' chunks are not needed
    for (const TJobPtr& job : FInFlight) {  // a chunk not yet given to them is waited for by none
        std::unique_lock<std::mutex> l(FLock);
        FDone.wait(l, [&job] { return job->done || !job->queued; });
    }
    FCancel = false;
    FSerial = true;
    AVCodecContext* enc = FPrev->enc.get();
    int64_t fed = FPrev->first + FPrev->count;
    for (const TJobPtr& job : FInFlight) {
        if (job->first + job->count > fed)
            EncodeRange(*FPrev, enc, job->samples.get(), static_cast<int>(fed - job->first), job->count, fed);
        fed = std::max(fed, job->first + job->count);
    }
    while (!FInFlight.empty()) {
        Recycle(std::move(FInFlight.front()));
        FInFlight.pop_front();
    }
    const int held = ff::av_audio_fifo_size(FBuffer.get());
    const int from = static_cast<int>(fed - FBufferFirst);
    if (from < held) {
        EnsureSamples(*FPrev, held);
        if (ff::av_audio_fifo_peek_at(FBuffer.get(), reinterpret_cast<void**>(FPrev->samples->extended_data), held, 0) < held)
            throw FFmpegException("Audio encoding failed");
        EncodeRange(*FPrev, enc, FPrev->samples.get(), from, held, fed);
    }
    ff::av_audio_fifo_reset(FBuffer.get());
    FBufferFirst = FPushed;
    ++FSerialSwitches;
    SinkWritten();
}

// The joint: the index in APrev's packets where it ends, and in ANext's where the
// stream goes on (ANextFrom).
size_t TChunkedAudioEncoder::FindJoint(const TJob& APrev, TJob& ANext, size_t& ANextFrom) const {
    const auto& a = APrev.packets;
    const auto& b = ANext.packets;
    if (FRules.independent) {  // the chunks meet at their edges
        ANextFrom = 0;
        return APrev.used;
    }
    // The first boundary both have at or after the next chunk's start where both chose
    // the same on each side.
    size_t ia = FPrevWritten;
    for (size_t ib = 1; ib < ANext.used; ++ib) {
        const int64_t at = b[ib]->pts;
        if (at < ANext.start || EndOf(b[ib - 1].get()) != at) continue;
        while (ia < APrev.used && a[ia]->pts < at) ++ia;
        if (ia >= APrev.used) break;
        if (ia == 0 || a[ia]->pts != at || EndOf(a[ia - 1].get()) != at) continue;
        const int64_t before = PacketSignature(FRules.codec, a[ia - 1].get());
        const int64_t after = PacketSignature(FRules.codec, a[ia].get());
        if (before < 0 || after < 0 || before != PacketSignature(FRules.codec, b[ib - 1].get()) ||
            after != PacketSignature(FRules.codec, b[ib].get()))
            continue;
        if (FRules.reservoir) {
            TMp3Frame own;
            if (!ParseMp3Frame(a[ia]->data, a[ia]->size, own)) continue;
            std::vector<AVPacket*> kept, earlier;
            for (size_t i = FPrevWritten; i < ia; ++i) kept.push_back(a[i].get());
            for (size_t i = 0; i < ib; ++i) earlier.push_back(b[i].get());
            if (!MoveReservoir(kept, own.main_data_begin, earlier, b[ib].get())) continue;
        }
        ANextFrom = ib;
        return ia;
    }
    return kNoJoint;
}

int64_t TChunkedAudioEncoder::ToStream(int64_t AChunkTime) const {
    int64_t by = 0;
    for (const TShift& s : FShifts)
        if (s.From <= AChunkTime) by = s.By;
    return AChunkTime + by;
}

void TChunkedAudioEncoder::Sink(AVPacket* APacket, bool ALastOfStream) {
    if (APacket->pts != AV_NOPTS_VALUE) APacket->pts = ToStream(APacket->pts);
    if (APacket->dts != AV_NOPTS_VALUE) APacket->dts = ToStream(APacket->dts);
    if (FRules.independent) {
        FFlac.Renumber(APacket);
        if (ALastOfStream) FFlac.FinishStreamInfo(APacket);
    }
    FSink(APacket);
    ff::av_packet_unref(APacket);
}

}  // namespace vt
