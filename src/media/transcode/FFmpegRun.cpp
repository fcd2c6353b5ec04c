// Running a conversion: start, pause, stop, the main loop with join mode, packet
// output and copy, writing, and the progress reports.
#include <cmath>
#include <cstdarg>
#include <optional>

#include "media/base/FFLog.h"
#include "media/base/FFUtils.h"
#include "media/base/UnicodeProtocol.h"
#include "media/transcode/FFmpeg.h"

namespace vt {

bool TCustomFFmpeg::StartConvert(bool AUseThread) {
    if (FRun.converting || FRun.terminated) return false;
    const char* missing = FMux.nb_files + FMux.dormant == 0  ? "At least one output file must be specified"
                          : FDemux.nb_files + FDemux.dormant == 0 ? "At least one input file must be specified"
                                                                  : nullptr;
    if (missing) {
        CloseAll();
        FFLog(nullptr, llQuiet, "%s", missing);
        {
            std::lock_guard<std::mutex> g(FRun.state_lock);
            FRun.fatal_message = missing;
        }
        FRun.fatal_exception = true;
        DoTerminate();
        return false;
    }
    FRun.converting = true;
    FRun.broken = false;
    FRun.finished = false;
    FRun.terminated = false;
    if (!AUseThread) {
        RunConversion();
        return true;
    }
    FRun.stop_event.Reset();
    FRun.has_thread = true;
    std::lock_guard<std::mutex> g(FRun.thread_lock);
    FRun.thread = std::thread([this] {
        RunConversion();
        FRun.stop_event.Set();  // the last thing the thread does: joining it now costs nothing
    });
    return true;
}

void TCustomFFmpeg::RunConversion() {
    FRun.finished = false;
    auto guard = [this](const std::function<void()>& step) {
        try {
            step();
        } catch (const std::exception& e) {
            FFLog(nullptr, llQuiet, "%s", e.what());
            std::lock_guard<std::mutex> g(FRun.state_lock);
            if (!FRun.fatal_exception) FRun.fatal_message = e.what();
            FRun.fatal_exception = true;
        }
    };
    guard([this] { Reopen(); });
    // A file that cannot be opened again fails the task; a stop while opening ends it.
    if (!FRun.fatal_exception && !FRun.broken) guard([this] { Transcode(); });
    guard([this] { CleanupRun(); });
    guard([this] {
        if (const std::string error = CloseAll(); !error.empty()) throw FFmpegException(error);
    });
    // A finished encoder task stays in its list until the list is cleared: it keeps
    // only its settings (the option defaults' contexts, the scaler's the largest, go).
    if (ShrinkWhenDone) guard([this] { ShrinkAfterRun(); });
    // A run whose end failed (its output could not be written) did not finish.
    if (FRun.fatal_exception) FRun.finished = false;
    guard([this] { DoTerminate(); });
}

void TCustomFFmpeg::DoTerminate() {
    FRun.converting = false;
    FRun.terminated = true;
    if (FOnTerminate) FOnTerminate(this);
}

void TCustomFFmpeg::Pause() {
    if (!FRun.has_thread || !FRun.converting) return;
    std::lock_guard<std::mutex> g(FRun.state_lock);
    FRun.paused = true;
}

void TCustomFFmpeg::Resume() {
    {
        std::lock_guard<std::mutex> g(FRun.state_lock);
        FRun.paused = false;
    }
    FRun.pause_cond.notify_all();
}

void TCustomFFmpeg::Stop(bool AWaitForStop) {
    FRun.broken = true;
    Resume();  // wakes a paused run and a paced read ("re") alike
    if (FRun.has_thread) {
        bool other = false;  // a thread to wait for, not this one
        {
            std::lock_guard<std::mutex> g(FRun.thread_lock);
            other = FRun.thread.joinable() && FRun.thread.get_id() != std::this_thread::get_id();
        }
        if (AWaitForStop && other) {
            WaitServicing(FRun.stop_event);  // no lock held: the run may need the main thread meanwhile
            JoinEndedThread();
        }
    } else {
        FDemux.last_read = 0;  // a blocking open on another thread gives up at its next check
    }
}

bool TCustomFFmpeg::JoinEndedThread() {
    std::lock_guard<std::mutex> g(FRun.thread_lock);
    if (!FRun.thread.joinable()) return true;
    if (FRun.thread.get_id() == std::this_thread::get_id() || !FRun.stop_event.IsSet()) return false;
    FRun.thread.join();
    return true;
}

void TCustomFFmpeg::StopOrTerminate(bool AWaitForStop) {
    if (FRun.converting) {
        Stop(AWaitForStop);
        return;
    }
    if (FRun.terminated || FRun.term_thread.joinable()) return;
    FRun.term_event.Reset();
    FRun.term_thread = std::thread([this] {
        DoTerminate();
        FRun.term_event.Set();
    });
    if (AWaitForStop) {
        WaitServicing(FRun.term_event);
        FRun.term_thread.join();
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
        return type >= 0 && type < 4 && AOst->frame_number >= FOpt.Timing.max_frames[type];
    };
    if (FMux.join) {
        const int k = FMux.streams_per_file;
        for (int s = AFileIndex * k; s < (AFileIndex + 1) * k; ++s)
            if (done(FMux.streams[s])) return -1;
        return AFileIndex;
    }
    int fileIndex = -1;
    double ipts_min = 1e100, opts_min = 1e100;
    for (TAVOutputStream* ost : FMux.streams) {
        const TAVInputStream* ist = FDemux.streams[ost->source_index].get();
        if (ist->is_past_recording_time || FDemux.no_packet[ist->file_index]) continue;
        const double opts = double(ost->cur_pts) * av_q2d(ost->st->time_base);
        const double ipts = double(ist->pts);
        if (!FDemux.eof[ist->file_index]) {
            if (ipts < ipts_min) {
                ipts_min = ipts;
                if (FOpt.Timing.input_sync) fileIndex = ist->file_index;
            }
            if (opts < opts_min) {
                opts_min = opts;
                if (!FOpt.Timing.input_sync) fileIndex = ist->file_index;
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
        FOpt.Timing.copy_ts)
        return;
    const int64_t pkt_dts = ff::av_rescale_q(APkt->dts, tb, AV_TIME_BASE_Q);
    const int64_t delta = pkt_dts - AIst->next_pts;
    if (std::llabs(delta) > int64_t(FOpt.Timing.dts_delta_threshold * AV_TIME_BASE) || pkt_dts + 1 < AIst->pts) {
        AInput.ts_offset -= delta;
        if (FOpt.Diag.verbose > 2)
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
    if (!FRun.broken) RaiseReadError(AFileIndex, AError);
    FDemux.eof[AFileIndex] = true;
    if (FMux.join) {
        EndOfInputInJoinMode(AFileIndex);
        if (AFileIndex + 1 >= FDemux.nb_files) return false;
        ++AFileIndex;
        return true;
    }
    if (FOpt.Timing.loop_input && LoopInput(AFileIndex)) {
        FDemux.eof[AFileIndex] = false;
        return true;
    }
    return !FOpt.Timing.opt_shortest;
}

// One packet read from input AFileIndex through the steps it takes to the outputs.
void TCustomFFmpeg::ProcessPacket(int AFileIndex, AVPacket* APkt) {
    AVFormatContext* ic = FDemux.files[AFileIndex].ctx;
    if (FOpt.Diag.do_pkt_dump)
        ff::av_pkt_dump_log2(nullptr, AV_LOG_DEBUG, APkt, FOpt.Diag.do_hex_dump, ic->streams[APkt->stream_index]);
    // Streams nobody uses are dropped, and so are streams that appeared after the file
    // was opened.
    if (APkt->stream_index >= FDemux.files[AFileIndex].nb_streams) return;
    const int ist_index = FDemux.file_first_stream[AFileIndex] + APkt->stream_index;
    TAVInputStream* ist = FDemux.streams[ist_index].get();
    if (ist->discard) return;
    AdjustTimestamps(ist, FDemux.files[AFileIndex], ic, APkt);
    if (FOpt.Timing.recording_time != INT64_MAX) {
        const int64_t ts = APkt->pts != AV_NOPTS_VALUE ? APkt->pts : APkt->dts;
        if (ts != AV_NOPTS_VALUE &&
            ff::av_compare_ts(ts, ist->st->time_base, FOpt.Timing.recording_time + FOpt.Timing.start_time,
                              AV_TIME_BASE_Q) >= 0) {
            ist->is_past_recording_time = true;
            return;
        }
    }
    if (OutputPacket(ist, ist_index, APkt) < 0) {
        const std::string msg = StrFormat("Error while decoding stream #%d.%d (%s)", ist->file_index, ist->index,
                                          MediaTypeName(ist->st->codecpar->codec_type).c_str());
        if (FOpt.Diag.exit_on_error) throw FFmpegException(msg);
        if (FOpt.Diag.verbose >= 0) FFLogText(nullptr, llVerbose, msg);
    }
}

void TCustomFFmpeg::MainLoop() {
    FDemux.packet = NewPacket();
    if (!FDemux.packet) throw FFmpegException("av_mallocz fail");
    FRun.timer_start = ff::av_gettime();
    int64_t lastReport = FRun.timer_start;
    int file_index = 0;

    while (!FRun.broken) {
        if (FRun.paused) {  // a paused run holds everything until resumed or stopped
            std::unique_lock<std::mutex> g(FRun.state_lock);
            FRun.pause_cond.wait(g, [this] { return !FRun.paused || FRun.broken; });
            if (FRun.broken) break;
        }
        file_index = ChooseInputFile(file_index);
        // Nothing to read: the end, or every input asked to try again later.
        if (file_index < 0) {
            if (FMux.join || FDemux.no_packet_count == 0) break;
            std::fill(FDemux.no_packet.begin(), FDemux.no_packet.end(), false);
            FDemux.no_packet_count = 0;
            ff::av_usleep(10000);
            continue;
        }
        AVFormatContext* oc0 = FMux.files[0].ctx;
        if (FOpt.Timing.limit_filesize != 0 && oc0->pb &&
            ff::avio_seek(oc0->pb, 0, SEEK_CUR) >= FOpt.Timing.limit_filesize)
            break;

        AVPacket* pkt = FDemux.packet.get();
        const int r = ff::av_read_frame(FDemux.files[file_index].ctx, pkt);
        if (r == AVERROR(EAGAIN)) {
            FDemux.no_packet[file_index] = true;
            ++FDemux.no_packet_count;
            continue;
        }
        if (r < 0) {
            if (!InputEnded(file_index, r)) break;
            continue;
        }
        std::fill(FDemux.no_packet.begin(), FDemux.no_packet.end(), false);
        FDemux.no_packet_count = 0;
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
    for (size_t i = 0; i < FDemux.streams.size(); ++i) {
        TAVInputStream* ist = FDemux.streams[i].get();
        if (ist->decoding_needed && !ist->decoder_flushed) FlushInputStream(ist, static_cast<int>(i));
    }
    FlushBitstreamFilters();
    const int outputs = FMux.join ? std::min(FMux.nb_files, 1) : FMux.nb_files;
    for (int j = 0; j < outputs; ++j) {
        const int r = ff::av_write_trailer(FMux.files[j].ctx);
        if (r < 0) throw FFmpegException(ErrorText("av_write_trailer()", r));
    }
    PrintReport(true, -1);
    {
        std::lock_guard<std::mutex> g(CodecListLock());
        FEncode.encoders.clear();
    }
    // The encoders are done with; a joined output's records let go of theirs together.
    for (TAVOutputStream* ost : FMux.streams)
        if (ost->encoding_needed) ost->enc.reset();
    FRun.finished = !FRun.broken;
}

// The end of an input is no failure; a read error is (a disk's EIO, a vanished
// mount): the run fails with the file and the reason rather than pass for done.
// Data a demuxer cannot parse ends the input as before.
void TCustomFFmpeg::RaiseReadError(int file_index, int r) {
    const AVFormatContext* ic = FDemux.files[file_index].ctx;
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
    std::unique_lock<std::mutex> g(FRun.state_lock);
    FRun.pause_cond.wait_for(g, std::chrono::microseconds(ahead), [this] { return FRun.broken.load(); });
}

// "loop_input": at its end the input starts again, its timestamps moved on past what it
// gave, so the output runs on without a step. The decoders give what they hold first.
bool TCustomFFmpeg::LoopInput(int file_index) {
    TInputFile& inf = FDemux.files[file_index];
    AVFormatContext* ic = inf.ctx;
    int64_t end = AV_NOPTS_VALUE;
    for (int i = 0; i < inf.nb_streams; ++i) {
        TAVInputStream* ist = FDemux.streams[FDemux.file_first_stream[file_index] + i].get();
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
        TAVInputStream* ist = FDemux.streams[FDemux.file_first_stream[file_index] + i].get();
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
    const int k = FMux.streams_per_file;
    // 1. Drain the decoders of this file; what they give goes to the encoders, and
    // the samples short of a whole encoder frame wait for the next part.
    for (size_t i = 0; i < FDemux.streams.size(); ++i) {
        TAVInputStream* ist = FDemux.streams[i].get();
        if (ist->file_index == file_index && ist->decoding_needed) FlushInputStream(ist, static_cast<int>(i));
    }
    const bool last = file_index + 1 >= FDemux.nb_files;
    // 2. The counts go on, and the next part starts where this one ends: for encoded
    // audio, after the last sample handed to the encoder (it still holds some).
    double end = 0;
    for (int s = file_index * k; s < (file_index + 1) * k; ++s) {
        TAVOutputStream* ost = FMux.streams[s];
        TAVOutputStream* next = last ? nullptr : FMux.streams[s + k];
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
    FDemux.files[file_index + 1].ts_offset += std::llround(end * 1000000);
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
    if (pkt && FOpt.Timing.rate_emu) EmulateRate(ist);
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
        if (FOpt.Timing.start_time == 0 || ist->pts >= FOpt.Timing.start_time)
            for (TAVOutputStream* ost : FMux.streams)
                if (ost->source_index == ist_index && ost->stream_copy &&
                    (!FMux.join || ost->file_index == ist->file_index))
                    CopyPacket(ost, ist, pkt);
    }
    if (!pkt) {  // flushing: drain every encoder this input feeds
        // A joined part before the last hands its samples on to the next part instead:
        // one encoder runs through all parts, so the joined audio has no seam.
        const bool handOver = FMux.join && ist->file_index + 1 < FDemux.nb_files;
        for (size_t i = 0; i < FMux.streams.size(); ++i) {
            TAVOutputStream* ost = FMux.streams[i];
            if (ost->source_index != ist_index || !ost->encoding_needed || !ost->enc ||
                (FMux.join && ost->file_index != ist->file_index))
                continue;
            if (ost->enc->codec_type == AVMEDIA_TYPE_VIDEO) {
                // One encoder runs through joined parts: it is drained after the last.
                if (!handOver) DrainVideoEncoder(ost, ist);
                continue;
            }
            if (ost->enc->codec_type != AVMEDIA_TYPE_AUDIO) continue;
            if (handOver)
                HandAudioOver(ost, FMux.streams[i + size_t(FMux.streams_per_file)]);
            else
                DrainAudioEncoder(ost);
        }
    }
    return 0;
}

void TCustomFFmpeg::CopyPacket(TAVOutputStream* ost, TAVInputStream* ist, const AVPacket* pkt) {
    if (ost->frame_number == 0 && !(pkt->flags & AV_PKT_FLAG_KEY) && !FOpt.Timing.copy_initial_nonkeyframes) return;
    if (!FEncode.packet) FEncode.packet = NewPacket();
    if (!FEncode.packet) throw FFmpegException("av_mallocz fail");
    AVPacket* opkt = FEncode.packet.get();
    if (ff::av_packet_ref(opkt, pkt) < 0) throw FFmpegException("av_mallocz fail");
    const AVRational itb = ist->st->time_base, otb = ost->st->time_base;
    const int64_t start = ff::av_rescale_q(FOpt.Timing.start_time, AV_TIME_BASE_Q, otb);
    if (ost->st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
        FMux.audio_size += pkt->size;
    else if (ost->st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
        FMux.video_size += pkt->size, ++ost->sync_opts;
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
    TAVOutputStream* first = FMux.join ? FMux.files[0].streams[ost->index].get() : ost;
    if (FMux.join) {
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
    ++(FMux.join ? FMux.files[0] : of).packets_written;
}

// In join mode the first file's record carries the stream's filter chain. Each stage's
// output goes through the rest of the chain; a null packet tells a stage the stream
// has ended, and once it has given what it held, the next stage is told in turn.
void TCustomFFmpeg::FilterPacket(TOutputFile& of, TAVOutputStream* ost, size_t AStage, AVPacket* pkt) {
    const TAVOutputStream* chainOwner = FMux.join ? FMux.files[0].streams[ost->index].get() : ost;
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
        if (FOpt.Diag.exit_on_error) throw FFmpegException(msg);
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
    const int outputs = FMux.join ? std::min(FMux.nb_files, 1) : FMux.nb_files;
    for (int j = 0; j < outputs; ++j)
        for (auto& ost : FMux.files[j].streams)
            if (!ost->bitstream_filters.empty()) {
                // In join mode the packets belong to the last part's record (its time shift).
                TAVOutputStream* last =
                    FMux.join ? FMux.files[FMux.nb_files - 1].streams[ost->index].get() : ost.get();
                FilterPacket(FMux.files[j], last, 0, nullptr);
            }
}

void TCustomFFmpeg::PrintReport(bool is_last, int file_index) {
    AVFormatContext* oc = FMux.files[0].ctx;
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
    const double elapsed = double(ff::av_gettime() - FRun.timer_start) / 1000000.0;
    for (TAVOutputStream* ost : FMux.streams) {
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
    // Before any packet is written (an audio stream encoded in chunks writes its first
    // packets once a chunk is done) the output is at its start, not at its end.
    if (t == 1e10) t = 0;
    if (t < 0.01) t = 0.01;
    if (FOnProgress || FOpt.Diag.verbose > 0 || is_last) {
        const double bitrate = double(total_size) * 8 / t / 1000.0;
        text += StrFormat("size=%8.0fkB time=%0.2f bitrate=%6.1fkbits/s", double(total_size) / 1024, t, bitrate);
        if (FEncode.frames_dup || FEncode.frames_drop)
            text += StrFormat(" dup=%lld drop=%lld", (long long)FEncode.frames_dup, (long long)FEncode.frames_drop);
        if (FEncode.show_dup_or_drop && FOpt.Diag.verbose >= 0 && FOnProgress) {
            FFLogText(nullptr, llVerbose, text);
            FEncode.show_dup_or_drop = false;
        }
        if (FOnProgress)
            FOnProgress(this, file_index, frame_number, fps, quality, static_cast<float>(bitrate), total_size,
                        static_cast<int64_t>(t * 1000000), FMux.total_duration);
        else if (FOpt.Diag.verbose >= 0)
            FFLogText(nullptr, llVerbose, text);
    }
    if (is_last && FOpt.Diag.verbose >= 0) {
        const double sums = double(FMux.video_size + FMux.audio_size + FMux.extra_size);
        FFLog(nullptr, llVerbose, "video:%1.0fkB audio:%1.0fkB global headers:%1.0fkB muxing overhead %f%%\r\n",
              FMux.video_size / 1024.0, FMux.audio_size / 1024.0, FMux.extra_size / 1024.0,
              sums > 0 ? 100.0 * (double(total_size) - sums) / sums : 0.0);
    }
}

}  // namespace vt
