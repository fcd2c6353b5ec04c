// Running a conversion: start, pause, stop, the main loop with join mode, packet
// output and copy, writing, and the progress reports.
#include <cmath>
#include <cstdarg>
#include <optional>

#include "FFLog.h"
#include "FFUtils.h"
#include "FFmpeg.h"
#include "UnicodeProtocol.h"

namespace vt {

bool TCustomFFmpeg::StartConvert(bool AUseThread) {
    if (FConverting || FTerminated) return false;
    const char* missing = Fnb_output_files + FDormantOutputs == 0  ? "At least one output file must be specified"
                          : Fnb_input_files + FDormantInputs == 0 ? "At least one input file must be specified"
                                                                  : nullptr;
    if (missing) {
        CloseAll();
        FFLog(nullptr, llQuiet, "%s", missing);
        {
            std::lock_guard<std::mutex> g(FStateLock);
            FFatalMessage = missing;
        }
        FFatalException = true;
        DoTerminate();
        return false;
    }
    FConverting = true;
    FBroken = false;
    FFinished = false;
    FTerminated = false;
    if (!AUseThread) {
        RunConversion();
        return true;
    }
    FStopEvent.Reset();
    FHasThread = true;
    std::lock_guard<std::mutex> g(FThreadLock);
    FThread = std::thread([this] {
        RunConversion();
        FStopEvent.Set();  // the last thing the thread does: joining it now costs nothing
    });
    return true;
}

void TCustomFFmpeg::RunConversion() {
    FFinished = false;
    auto guard = [this](const std::function<void()>& step) {
        try {
            step();
        } catch (const std::exception& e) {
            FFLog(nullptr, llQuiet, "%s", e.what());
            std::lock_guard<std::mutex> g(FStateLock);
            if (!FFatalException) FFatalMessage = e.what();
            FFatalException = true;
        }
    };
    guard([this] { Reopen(); });
    // A file that cannot be opened again fails the task; a stop while opening ends it.
    if (!FFatalException && !FBroken) guard([this] { Transcode(); });
    guard([this] { CleanupRun(); });
    guard([this] {
        if (const std::string error = CloseAll(); !error.empty()) throw FFmpegException(error);
    });
    // A finished encoder task stays in its list until the list is cleared: it keeps
    // only its settings (the option defaults' contexts, the scaler's the largest, go).
    if (ShrinkWhenDone) guard([this] { ShrinkAfterRun(); });
    // A run whose end failed (its output could not be written) did not finish.
    if (FFatalException) FFinished = false;
    guard([this] { DoTerminate(); });
}

void TCustomFFmpeg::DoTerminate() {
    FConverting = false;
    FTerminated = true;
    if (FOnTerminate) FOnTerminate(this);
}

void TCustomFFmpeg::Pause() {
    if (!FHasThread || !FConverting) return;
    std::lock_guard<std::mutex> g(FStateLock);
    FPaused = true;
}

void TCustomFFmpeg::Resume() {
    {
        std::lock_guard<std::mutex> g(FStateLock);
        FPaused = false;
    }
    FPauseCond.notify_all();
}

void TCustomFFmpeg::Stop(bool AWaitForStop) {
    FBroken = true;
    Resume();  // wakes a paused run and a paced read ("re") alike
    if (FHasThread) {
        bool other = false;  // a thread to wait for, not this one
        {
            std::lock_guard<std::mutex> g(FThreadLock);
            other = FThread.joinable() && FThread.get_id() != std::this_thread::get_id();
        }
        if (AWaitForStop && other) {
            WaitServicing(FStopEvent);  // no lock held: the run may need the main thread meanwhile
            JoinEndedThread();
        }
    } else {
        FLastRead = 0;  // a blocking open on another thread gives up at its next check
    }
}

bool TCustomFFmpeg::JoinEndedThread() {
    std::lock_guard<std::mutex> g(FThreadLock);
    if (!FThread.joinable()) return true;
    if (FThread.get_id() == std::this_thread::get_id() || !FStopEvent.IsSet()) return false;
    FThread.join();
    return true;
}

void TCustomFFmpeg::StopOrTerminate(bool AWaitForStop) {
    if (FConverting) {
        Stop(AWaitForStop);
        return;
    }
    if (FTerminated || FTermThread.joinable()) return;
    FTermEvent.Reset();
    FTermThread = std::thread([this] {
        DoTerminate();
        FTermEvent.Set();
    });
    if (AWaitForStop) {
        WaitServicing(FTermEvent);
        FTermThread.join();
    }
}

void TCustomFFmpeg::Transcode() {
    std::optional<TInterruptScope> interrupt;  // a stop interrupts a worker's blocking I/O
    if (!IsMainThread()) interrupt.emplace(this, BrokenInterrupt);
    try {
        SetupRun();
        MainLoop();
    } catch (...) {
        CleanupRun();
        throw;
    }
}

// The input to read next: in a join, the current one until its streams are done;
// otherwise the one whose output (or input, with input sync) is furthest behind. -1
// when none is left to read now.
int TCustomFFmpeg::ChooseInputFile(int AFileIndex) const {
    const auto done = [this](const TAVOutputStream* AOst) {
        const int type = AOst->enc->codec_type;
        return type >= 0 && type < 4 && AOst->frame_number >= Fmax_frames[type];
    };
    if (FJoinMode) {
        const int k = FStreamsPerOutputFile;
        for (int s = AFileIndex * k; s < (AFileIndex + 1) * k; ++s)
            if (done(FOutputStreams[s])) return -1;
        return AFileIndex;
    }
    int fileIndex = -1;
    double ipts_min = 1e100, opts_min = 1e100;
    for (TAVOutputStream* ost : FOutputStreams) {
        const TAVInputStream* ist = FInputStreams[ost->source_index].get();
        if (ist->is_past_recording_time || FNoPacket[ist->file_index]) continue;
        const double opts = double(ost->cur_pts) * av_q2d(ost->st->time_base);
        const double ipts = double(ist->pts);
        if (!FEof[ist->file_index]) {
            if (ipts < ipts_min) {
                ipts_min = ipts;
                if (Finput_sync) fileIndex = ist->file_index;
            }
            if (opts < opts_min) {
                opts_min = opts;
                if (!Finput_sync) fileIndex = ist->file_index;
            }
        }
        if (done(ost)) return -1;
    }
    return fileIndex;
}

// A packet's timestamps in the output's terms: the file's offset and scale, and a
// discontinuity of the container taken out.
void TCustomFFmpeg::AdjustTimestamps(TAVInputStream* AIst, TInputFile& AInput, const AVFormatContext* AIc,
                                     AVPacket* APkt) {
    const AVRational tb = AIst->st->time_base;
    const int64_t offset = ff::av_rescale_q(AInput.ts_offset, AV_TIME_BASE_Q, tb);
    if (APkt->dts != AV_NOPTS_VALUE) APkt->dts += offset;
    if (APkt->pts != AV_NOPTS_VALUE) APkt->pts += offset;
    const double scale = AInput.ts_scale[APkt->stream_index];
    if (scale != 0) {
        if (APkt->pts != AV_NOPTS_VALUE) APkt->pts = std::llround(APkt->pts * scale);
        if (APkt->dts != AV_NOPTS_VALUE) APkt->dts = std::llround(APkt->dts * scale);
    }
    if (AIst->next_pts == AV_NOPTS_VALUE || APkt->dts == AV_NOPTS_VALUE || !(AIc->iformat->flags & AVFMT_TS_DISCONT) ||
        Fcopy_ts)
        return;
    const int64_t pkt_dts = ff::av_rescale_q(APkt->dts, tb, AV_TIME_BASE_Q);
    const int64_t delta = pkt_dts - AIst->next_pts;
    if (std::llabs(delta) > int64_t(Fdts_delta_threshold * AV_TIME_BASE) || pkt_dts + 1 < AIst->pts) {
        AInput.ts_offset -= delta;
        if (Fverbose > 2)
            FFLog(nullptr, llVerbose, "timestamp discontinuity %lld, new offset= %lld", (long long)delta,
                  (long long)AInput.ts_offset);
        const int64_t d = ff::av_rescale_q(delta, AV_TIME_BASE_Q, tb);
        APkt->dts -= d;
        if (APkt->pts != AV_NOPTS_VALUE) APkt->pts -= d;
    }
}

// A failed read of input AFileIndex: true when the run goes on (with the next input of
// a join, AFileIndex moved on; a looped input again), false when it ends.
bool TCustomFFmpeg::InputEnded(int& AFileIndex, int AError) {
    if (!FBroken) RaiseReadError(AFileIndex, AError);
    FEof[AFileIndex] = true;
    if (FJoinMode) {
        EndOfInputInJoinMode(AFileIndex);
        if (AFileIndex + 1 >= Fnb_input_files) return false;
        ++AFileIndex;
        return true;
    }
    if (Floop_input && LoopInput(AFileIndex)) {
        FEof[AFileIndex] = false;
        return true;
    }
    return !Fopt_shortest;
}

// One packet read from input AFileIndex through the steps it takes to the outputs.
void TCustomFFmpeg::ProcessPacket(int AFileIndex, AVPacket* APkt) {
    AVFormatContext* ic = Finput_files[AFileIndex].ctx;
    if (Fdo_pkt_dump) ff::av_pkt_dump_log2(nullptr, AV_LOG_DEBUG, APkt, Fdo_hex_dump, ic->streams[APkt->stream_index]);
    // Streams nobody uses are dropped, and so are streams that appeared after the file
    // was opened.
    if (APkt->stream_index >= Finput_files[AFileIndex].nb_streams) return;
    const int ist_index = FInputFileFirstStream[AFileIndex] + APkt->stream_index;
    TAVInputStream* ist = FInputStreams[ist_index].get();
    if (ist->discard) return;
    AdjustTimestamps(ist, Finput_files[AFileIndex], ic, APkt);
    if (Frecording_time != INT64_MAX) {
        const int64_t ts = APkt->pts != AV_NOPTS_VALUE ? APkt->pts : APkt->dts;
        if (ts != AV_NOPTS_VALUE &&
            ff::av_compare_ts(ts, ist->st->time_base, Frecording_time + Fstart_time, AV_TIME_BASE_Q) >= 0) {
            ist->is_past_recording_time = true;
            return;
        }
    }
    if (OutputPacket(ist, ist_index, APkt) < 0) {
        const std::string msg = StrFormat("Error while decoding stream #%d.%d (%s)", ist->file_index, ist->index,
                                          MediaTypeName(ist->st->codecpar->codec_type).c_str());
        if (Fexit_on_error) throw FFmpegException(msg);
        if (Fverbose >= 0) FFLogText(nullptr, llVerbose, msg);
    }
}

void TCustomFFmpeg::MainLoop() {
    FPacket = NewPacket();
    if (!FPacket) throw FFmpegException("av_mallocz fail");
    Ftimer_start = ff::av_gettime();
    int64_t lastReport = Ftimer_start;
    int file_index = 0;

    while (!FBroken) {
        if (FPaused) {  // a paused run holds everything until resumed or stopped
            std::unique_lock<std::mutex> g(FStateLock);
            FPauseCond.wait(g, [this] { return !FPaused || FBroken; });
            if (FBroken) break;
        }
        file_index = ChooseInputFile(file_index);
        // Nothing to read: the end, or every input asked to try again later.
        if (file_index < 0) {
            if (FJoinMode || FNoPacketCount == 0) break;
            std::fill(FNoPacket.begin(), FNoPacket.end(), false);
            FNoPacketCount = 0;
            ff::av_usleep(10000);
            continue;
        }
        AVFormatContext* oc0 = Foutput_files[0].ctx;
        if (Flimit_filesize != 0 && oc0->pb && ff::avio_seek(oc0->pb, 0, SEEK_CUR) >= Flimit_filesize) break;

        AVPacket* pkt = FPacket.get();
        const int r = ff::av_read_frame(Finput_files[file_index].ctx, pkt);
        if (r == AVERROR(EAGAIN)) {
            FNoPacket[file_index] = true;
            ++FNoPacketCount;
            continue;
        }
        if (r < 0) {
            if (!InputEnded(file_index, r)) break;
            continue;
        }
        std::fill(FNoPacket.begin(), FNoPacket.end(), false);
        FNoPacketCount = 0;
        ProcessPacket(file_index, pkt);
        ff::av_packet_unref(pkt);

        const int64_t now = ff::av_gettime();
        if (now - lastReport > ReportInterval) {
            lastReport = now;
            PrintReport(false, file_index);
        }
    }
    FinishRun();
}

// The end: drain what decodes, write the trailers, report. A stop must not cut these
// writes short, so the stop no longer interrupts this thread's I/O.
void TCustomFFmpeg::FinishRun() {
    if (!IsMainThread()) InterruptList().Remove(CurrentThreadID(), this, BrokenInterrupt);
    for (size_t i = 0; i < FInputStreams.size(); ++i) {
        TAVInputStream* ist = FInputStreams[i].get();
        if (ist->decoding_needed && !ist->decoder_flushed) FlushInputStream(ist, static_cast<int>(i));
    }
    FlushBitstreamFilters();
    const int outputs = FJoinMode ? std::min(Fnb_output_files, 1) : Fnb_output_files;
    for (int j = 0; j < outputs; ++j) {
        const int r = ff::av_write_trailer(Foutput_files[j].ctx);
        if (r < 0) throw FFmpegException(ErrorText("av_write_trailer()", r));
    }
    PrintReport(true, -1);
    {
        std::lock_guard<std::mutex> g(CodecListLock());
        FEncoderList.clear();
    }
    // The encoders are done with; a joined output's records let go of theirs together.
    for (TAVOutputStream* ost : FOutputStreams)
        if (ost->encoding_needed) ost->enc.reset();
    FFinished = !FBroken;
}

// The end of an input is no failure; a read error is (a disk's EIO, a vanished
// mount): the run fails with the file and the reason rather than pass for done.
// Data a demuxer cannot parse ends the input as before.
void TCustomFFmpeg::RaiseReadError(int file_index, int r) {
    const AVFormatContext* ic = Finput_files[file_index].ctx;
    int error = ic->pb && ic->pb->error < 0 && ic->pb->error != AVERROR_EOF ? ic->pb->error : 0;
    if (!error && (r == AVERROR(EIO) || r == AVERROR(ENXIO) || r == AVERROR(ESTALE) || r == AVERROR(ENOTCONN)))
        error = r;
    if (!error) return;
    const std::string name = FromLibraryFileName(ic->url ? ic->url : "");
    throw FFmpegException(ErrorText("Could not read " + name, error));
}

// Reading at the input's own pace ("re"): a packet waits until its time has come. The
// wait ends early when the run is stopped.
void TCustomFFmpeg::EmulateRate(const TAVInputStream* ist) {
    const int64_t ahead = ist->pts - (ff::av_gettime() - ist->start);
    if (ahead <= 1000) return;
    std::unique_lock<std::mutex> g(FStateLock);
    FPauseCond.wait_for(g, std::chrono::microseconds(ahead), [this] { return FBroken.load(); });
}

// "loop_input": at its end the input starts again, its timestamps moved on past what it
// gave, so the output runs on without a step. The decoders give what they hold first.
bool TCustomFFmpeg::LoopInput(int file_index) {
    TInputFile& inf = Finput_files[file_index];
    AVFormatContext* ic = inf.ctx;
    int64_t end = AV_NOPTS_VALUE;
    for (int i = 0; i < inf.nb_streams; ++i) {
        TAVInputStream* ist = FInputStreams[FInputFileFirstStream[file_index] + i].get();
        if (ist->discard) continue;
        if (ist->decoding_needed && ist->dec) {
            bool any = false, failed = false;
            const AVMediaType type = ist->st->codecpar->codec_type;
            if (type == AVMEDIA_TYPE_AUDIO)
                DecodeAudio(ist, nullptr, any, failed);
            else if (type == AVMEDIA_TYPE_VIDEO)
                DecodeVideo(ist, nullptr, failed);
            ff::avcodec_flush_buffers(ist->dec.get());
        }
        if (ist->next_pts != AV_NOPTS_VALUE && (end == AV_NOPTS_VALUE || ist->next_pts > end)) end = ist->next_pts;
    }
    if (end == AV_NOPTS_VALUE) return false;  // nothing was read: looping would read nothing again
    const int64_t start = ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0;
    const int r = ff::avformat_seek_file(ic, -1, INT64_MIN, start, start, 0);
    if (r < 0) {
        FFLogText(nullptr, llWarning, ErrorText(StrFormat("Input #%d cannot start again", file_index), r));
        return false;
    }
    inf.ts_offset = end - start;
    for (int i = 0; i < inf.nb_streams; ++i) {
        TAVInputStream* ist = FInputStreams[FInputFileFirstStream[file_index] + i].get();
        ist->clock_from_frame = true;
        ist->next_pts = end;
    }
    return true;
}

void TCustomFFmpeg::FlushInputStream(TAVInputStream* ist, int ist_index) {
    OutputPacket(ist, ist_index, nullptr);
    if (ist->dec) ff::avcodec_flush_buffers(ist->dec.get());
    ist->decoder_flushed = true;
}

void TCustomFFmpeg::EndOfInputInJoinMode(int file_index) {
    const int k = FStreamsPerOutputFile;
    // 1. Drain the decoders of this file; what they give goes to the encoders, and
    // the samples short of a whole encoder frame wait for the next part.
    for (size_t i = 0; i < FInputStreams.size(); ++i) {
        TAVInputStream* ist = FInputStreams[i].get();
        if (ist->file_index == file_index && ist->decoding_needed) FlushInputStream(ist, static_cast<int>(i));
    }
    const bool last = file_index + 1 >= Fnb_input_files;
    // 2. The counts go on, and the next part starts where this one ends: for encoded
    // audio, after the last sample handed to the encoder (it still holds some).
    double end = 0;
    for (int s = file_index * k; s < (file_index + 1) * k; ++s) {
        TAVOutputStream* ost = FOutputStreams[s];
        TAVOutputStream* next = last ? nullptr : FOutputStreams[s + k];
        if (next && ost->encoding_needed && ost->enc && ost->enc->codec_type == AVMEDIA_TYPE_AUDIO) {
            const int held = next->fifo ? ff::av_audio_fifo_size(next->fifo.get()) : 0;
            end = std::max(end, double(ost->sync_opts + held) / ost->enc->sample_rate);
        } else {
            end = std::max(end, double(ost->cur_pts) * av_q2d(ost->st->time_base));
        }
        ost->show_fps = 0;
        if (next) {
            next->sync_opts = ost->sync_opts;
            next->sync_started = ost->sync_started;
            next->frame_number = ost->frame_number;
            next->cur_pts = ost->cur_pts;
        }
    }
    if (last) return;
    Finput_files[file_index + 1].ts_offset += std::llround(end * 1000000);
}

namespace {

// One picture's time of a video stream (microseconds), 0 when its rate is unknown.
int64_t VideoFrameTime(const AVStream* st) {
    const AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    return rate.num > 0 && rate.den > 0 ? ff::av_rescale_q(1, av_inv_q(rate), AV_TIME_BASE_Q) : 0;
}

}  // namespace

int TCustomFFmpeg::OutputPacket(TAVInputStream* ist, int ist_index, AVPacket* pkt) {
    if (ist->next_pts == AV_NOPTS_VALUE) {
        ist->next_pts = ist->pts;
        // A copied video stream whose packets may lack a DTS (Matroska) is decoded in an
        // order its pictures are not shown in: its first DTS lies the reorder delay
        // before its first picture, as muxers expect.
        const AVCodecParameters* par = ist->st->codecpar;
        if (!ist->decoding_needed && par->codec_type == AVMEDIA_TYPE_VIDEO && par->video_delay > 0)
            ist->next_pts = ist->pts = ist->pts - par->video_delay * VideoFrameTime(ist->st);
    }
    const AVRational tb = ist->st->time_base;
    if (pkt && pkt->dts != AV_NOPTS_VALUE) ist->next_pts = ist->pts = ff::av_rescale_q(pkt->dts, tb, AV_TIME_BASE_Q);

    const AVMediaType type = ist->st->codecpar->codec_type;
    if (pkt && Frate_emu) EmulateRate(ist);
    if (ist->decoding_needed) {
        bool any = false, failed = false;
        if (type == AVMEDIA_TYPE_AUDIO)
            DecodeAudio(ist, pkt, any, failed);
        else if (type == AVMEDIA_TYPE_VIDEO)
            DecodeVideo(ist, pkt, failed);
        else if (type == AVMEDIA_TYPE_SUBTITLE)
            DecodeSubtitle(ist, pkt, failed);
        if (failed && pkt) return -1;
    } else if (pkt) {
        ist->pts = ist->next_pts;
        // A copied packet moves the position by its own length.
        if (pkt->duration > 0)
            ist->next_pts += ff::av_rescale_q(pkt->duration, tb, AV_TIME_BASE_Q);
        else if (type == AVMEDIA_TYPE_AUDIO && ist->st->codecpar->sample_rate > 0 && ist->st->codecpar->frame_size > 0)
            ist->next_pts += int64_t(AV_TIME_BASE) * ist->st->codecpar->frame_size / ist->st->codecpar->sample_rate;
        else if (type == AVMEDIA_TYPE_VIDEO)
            ist->next_pts += VideoFrameTime(ist->st);
        if (Fstart_time == 0 || ist->pts >= Fstart_time)
            for (TAVOutputStream* ost : FOutputStreams)
                if (ost->source_index == ist_index && ost->stream_copy &&
                    (!FJoinMode || ost->file_index == ist->file_index))
                    CopyPacket(ost, ist, pkt);
    }
    if (!pkt) {  // flushing: drain every encoder this input feeds
        // A joined part before the last hands its samples on to the next part instead:
        // one encoder runs through all parts, so the joined audio has no seam.
        const bool handOver = FJoinMode && ist->file_index + 1 < Fnb_input_files;
        for (size_t i = 0; i < FOutputStreams.size(); ++i) {
            TAVOutputStream* ost = FOutputStreams[i];
            if (ost->source_index != ist_index || !ost->encoding_needed || !ost->enc ||
                (FJoinMode && ost->file_index != ist->file_index))
                continue;
            if (ost->enc->codec_type == AVMEDIA_TYPE_VIDEO) {
                // One encoder runs through joined parts: it is drained after the last.
                if (!handOver) DrainVideoEncoder(ost, ist);
                continue;
            }
            if (ost->enc->codec_type != AVMEDIA_TYPE_AUDIO) continue;
            if (handOver)
                HandAudioOver(ost, FOutputStreams[i + size_t(FStreamsPerOutputFile)]);
            else
                DrainAudioEncoder(ost);
        }
    }
    return 0;
}

void TCustomFFmpeg::CopyPacket(TAVOutputStream* ost, TAVInputStream* ist, const AVPacket* pkt) {
    if (ost->frame_number == 0 && !(pkt->flags & AV_PKT_FLAG_KEY) && !Fcopy_initial_nonkeyframes) return;
    if (!FEncodedPacket) FEncodedPacket = NewPacket();
    if (!FEncodedPacket) throw FFmpegException("av_mallocz fail");
    AVPacket* opkt = FEncodedPacket.get();
    if (ff::av_packet_ref(opkt, pkt) < 0) throw FFmpegException("av_mallocz fail");
    const AVRational itb = ist->st->time_base, otb = ost->st->time_base;
    const int64_t start = ff::av_rescale_q(Fstart_time, AV_TIME_BASE_Q, otb);
    if (ost->st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
        Faudio_size += pkt->size;
    else if (ost->st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
        Fvideo_size += pkt->size, ++ost->sync_opts;
    opkt->pts = pkt->pts != AV_NOPTS_VALUE ? ff::av_rescale_q(pkt->pts, itb, otb) - start : AV_NOPTS_VALUE;
    opkt->dts = pkt->dts != AV_NOPTS_VALUE ? ff::av_rescale_q(pkt->dts, itb, otb)
                                           : ff::av_rescale_q(ist->pts, AV_TIME_BASE_Q, otb);
    opkt->dts -= start;
    opkt->duration = ff::av_rescale_q(pkt->duration, itb, otb);
    opkt->stream_index = ost->index;
    WriteFrame(OutputOf(ost), ost, opkt);
    ++ost->frame_number;
}

void TCustomFFmpeg::WriteFrame(TOutputFile& of, TAVOutputStream* ost, AVPacket* pkt) { FilterPacket(of, ost, 0, pkt); }

void TCustomFFmpeg::MuxPacket(TOutputFile& of, TAVOutputStream* ost, AVPacket* p) {
    TAVOutputStream* first = FJoinMode ? Foutput_files[0].streams[ost->index].get() : ost;
    if (FJoinMode) {
        // A part's first packet (a copied stream's own start) may reach back into the
        // previous part: move the part just behind it.
        if (!ost->ts_checked && p->dts != AV_NOPTS_VALUE) {
            ost->ts_checked = true;
            if (first->last_dts != AV_NOPTS_VALUE && p->dts <= first->last_dts)
                ost->ts_shift = first->last_dts + 1 - p->dts;
        }
        if (p->pts != AV_NOPTS_VALUE) p->pts += ost->ts_shift;
        if (p->dts != AV_NOPTS_VALUE) p->dts += ost->ts_shift;
        if (p->dts != AV_NOPTS_VALUE) first->last_dts = p->dts;
    }
    if (p->pts != AV_NOPTS_VALUE) {
        const int64_t end = p->pts + std::max<int64_t>(p->duration, 0);
        if (end > ost->cur_pts) ost->cur_pts = end;
    }
    const int r = ff::av_interleaved_write_frame(of.ctx, p);
    if (r < 0) throw FFmpegException(ErrorText("av_interleaved_write_frame()", r));
    ++(FJoinMode ? Foutput_files[0] : of).packets_written;
}

// In join mode the first file's record carries the stream's filter chain. Each stage's
// output goes through the rest of the chain; a null packet tells a stage the stream
// has ended, and once it has given what it held, the next stage is told in turn.
void TCustomFFmpeg::FilterPacket(TOutputFile& of, TAVOutputStream* ost, size_t AStage, AVPacket* pkt) {
    const TAVOutputStream* chainOwner = FJoinMode ? Foutput_files[0].streams[ost->index].get() : ost;
    if (AStage == chainOwner->bitstream_filters.size()) {
        if (pkt) MuxPacket(of, ost, pkt);
        return;
    }
    const TBsfStage& stage = chainOwner->bitstream_filters[AStage];
    AVBSFContext* bsf = stage.ctx.get();
    auto fail = [&](int r) {
        const std::string msg =
            ErrorText(StrFormat("%s failed for stream %d, codec %s", bsf->filter->name, ost->index,
                                ost->stream_copy || !ost->enc ? "copy" : ost->enc->codec->name),
                      r);
        if (Fexit_on_error) throw FFmpegException(msg);
        FFLogText(nullptr, llError, msg);
    };
    int r = ff::av_bsf_send_packet(bsf, pkt);
    if (r < 0) {
        if (pkt) ff::av_packet_unref(pkt);
        return fail(r);
    }
    AVPacket* out = stage.out.get();
    while ((r = ff::av_bsf_receive_packet(bsf, out)) >= 0) {
        out->stream_index = ost->index;
        FilterPacket(of, ost, AStage + 1, out);
        ff::av_packet_unref(out);
    }
    if (r == AVERROR_EOF) {
        FilterPacket(of, ost, AStage + 1, nullptr);
        return;
    }
    if (r != AVERROR(EAGAIN)) fail(r);
}

// What the filter chains still hold goes out before the trailers.
void TCustomFFmpeg::FlushBitstreamFilters() {
    const int outputs = FJoinMode ? std::min(Fnb_output_files, 1) : Fnb_output_files;
    for (int j = 0; j < outputs; ++j)
        for (auto& ost : Foutput_files[j].streams)
            if (!ost->bitstream_filters.empty()) {
                // In join mode the packets belong to the last part's record (its time shift).
                TAVOutputStream* last =
                    FJoinMode ? Foutput_files[Fnb_output_files - 1].streams[ost->index].get() : ost.get();
                FilterPacket(Foutput_files[j], last, 0, nullptr);
            }
}

void TCustomFFmpeg::PrintReport(bool is_last, int file_index) {
    AVFormatContext* oc = Foutput_files[0].ctx;
    int64_t total_size = 0;
    if (oc->pb) {
        total_size = ff::avio_size(oc->pb);
        if (total_size < 0) total_size = ff::avio_seek(oc->pb, 0, SEEK_CUR);
    }
    int frame_number = -1, fps = -1;
    float quality = -1.0f;
    double t = 1e10;
    std::string text;
    bool seenVideo = false;
    const double elapsed = double(ff::av_gettime() - Ftimer_start) / 1000000.0;
    for (TAVOutputStream* ost : FOutputStreams) {
        if (ost->st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && ost->show_fps == 1) {
            if (!seenVideo) {
                seenVideo = true;
                frame_number = static_cast<int>(ost->frame_number);
                if (frame_number < 1) return;
                fps = elapsed > 1 ? static_cast<int>(frame_number / elapsed + 0.5) : 0;
                text += StrFormat("frame=%5d fps=%3d q=%3.1f ", frame_number, fps, quality);
                if (is_last) text += "L";
            } else {
                text += StrFormat("q=%2.1f ", quality);
            }
        }
        const double pos = double(ost->cur_pts) * av_q2d(ost->st->time_base);
        if (pos > 0 && pos < t) t = pos;
    }
    if (t < 0.01) t = 0.01;
    if (FOnProgress || Fverbose > 0 || is_last) {
        const double bitrate = double(total_size) * 8 / t / 1000.0;
        text += StrFormat("size=%8.0fkB time=%0.2f bitrate=%6.1fkbits/s", double(total_size) / 1024, t, bitrate);
        if (Fnb_frames_dup || Fnb_frames_drop)
            text += StrFormat(" dup=%lld drop=%lld", (long long)Fnb_frames_dup, (long long)Fnb_frames_drop);
        if (FShowDupOrDrop && Fverbose >= 0 && FOnProgress) {
            FFLogText(nullptr, llVerbose, text);
            FShowDupOrDrop = false;
        }
        if (FOnProgress)
            FOnProgress(this, file_index, frame_number, fps, quality, static_cast<float>(bitrate), total_size,
                        static_cast<int64_t>(t * 1000000), FTotalOutputDuration);
        else if (Fverbose >= 0)
            FFLogText(nullptr, llVerbose, text);
    }
    if (is_last && Fverbose >= 0) {
        const double sums = double(Fvideo_size + Faudio_size + Fextra_size);
        FFLog(nullptr, llVerbose, "video:%1.0fkB audio:%1.0fkB global headers:%1.0fkB muxing overhead %f%%\r\n",
              Fvideo_size / 1024.0, Faudio_size / 1024.0, Fextra_size / 1024.0,
              sums > 0 ? 100.0 * (double(total_size) - sums) / sums : 0.0);
    }
}

}  // namespace vt
