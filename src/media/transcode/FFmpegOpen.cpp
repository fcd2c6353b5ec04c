// The transcoder's state, its inputs and its output file with its streams.
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <sys/stat.h>
#include <unistd.h>

#include "media/base/FFLoad.h"
#include "media/base/FFLog.h"
#include "media/base/FFUtils.h"
#include "media/base/OutputFiles.h"
#include "media/base/UnicodeProtocol.h"
#include "media/transcode/FFmpeg.h"
#include "media/transcode/FileTags.h"

namespace vt {

namespace {

// Registers the transcoder's read time-out handler for the calling thread while a
// blocking open or probe is in progress.
class TReadTimeoutGuard {
public:
    // The shared clock is set to INT64_MAX before the handler is registered, so
    // ReadTimeoutInterrupt never counts a time-out while registration is under way. Only then is
    // it set to the current time, so the time-out counts from the start of the blocking call.
    TReadTimeoutGuard(std::atomic<int64_t>& ALastRead, void* ASelf, TInterruptProc AProc)
        : FClock(ALastRead), FSelf(ASelf), FProc(AProc), FThreadId(CurrentThreadID()) {
        FClock = INT64_MAX;
        InterruptList().Add(FThreadId, FSelf, FProc);
        FClock = ff::av_gettime();
    }
    // The clock goes back to INT64_MAX before the handler is removed, so any call still made in
    // between sees no time-out.
    ~TReadTimeoutGuard() {
        FClock = INT64_MAX;
        InterruptList().Remove(FThreadId, FSelf, FProc);
    }

private:
    // This refers to the transcoder's FDemux.last_read and is not owned here, so the guard has to
    // end before the transcoder does.
    std::atomic<int64_t>& FClock;
    void* FSelf;
    TInterruptProc FProc;
    // Taken once at construction so that Add and Remove use the same key.
    uint32_t FThreadId;
};

// The destructor, ResetDefaults and CloseAll check this before making library calls.
bool MediaLibrariesLoaded() { return FFLoader().Loaded(MediaLibraries); }

// "alang", "vlang" and "slang" name the language of the next stream of their kind only.
void TakeLanguage(AVStream* AStream, std::string& ALanguage) {
    // An empty string means no language is pending. Clearing it after use makes it apply to one
    // stream only.
    if (ALanguage.empty()) return;
    ff::av_dict_set(&AStream->metadata, "language", ALanguage.c_str(), 0);
    ALanguage.clear();
}

}  // namespace

// A function-local static: one mutex for the whole process, built on its first call.
std::mutex& CodecListLock() {
    static std::mutex lock;
    return lock;
}

TCustomFFmpeg::TCustomFFmpeg(int AMaxFiles) : FMaxFiles(AMaxFiles) {
    // The range is checked before ResetDefaults, so nothing is sized or allocated for a bad count.
    if (AMaxFiles < 1 || AMaxFiles > 512)
        throw std::logic_error("Assertion failure: the file count must be 1..512 (FFmpeg)");
    // Sizes the file tables by FMaxFiles. OpenInputFile and OpenOutputFile index those tables up
    // to that count.
    ResetDefaults();
}

TCustomFFmpeg::~TCustomFFmpeg() {
    // The run is stopped and its threads joined before CloseAll, so outputs and inputs are closed
    // only once nothing else reads or writes them.
    Stop(true);
    {
        // The thread is joined while thread_lock is held.
        std::lock_guard<std::mutex> g(FRun.thread_lock);
        if (FRun.thread.joinable()) FRun.thread.join();
    }
    if (FRun.term_thread.joinable()) FRun.term_thread.join();
    CloseAll();
    FrameHookRelease(&FOpt.first_hook);
    // The option sets and the metadata dictionary are released through the libraries, so this only
    // happens when they are loaded.
    if (MediaLibrariesLoaded()) {
        FOpt.generic.Release();
        ff::av_dict_free(&FOpt.metadata);
    }
}

void TCustomFFmpeg::ResetDefaults() {
    // Every option starts at its group's default, so a transcoder made before the
    // libraries were loaded is still in a defined state.
    FOpt.ResetGroups();
    FrameHookRelease(&FOpt.first_hook);
    // One empty time-stamp scale list per possible input. OpenInputFile moves slot nb_files into
    // the file's record and clears the slot.
    FOpt.Maps.input_files_ts_scale.assign(static_cast<size_t>(FMaxFiles), {});
    FDemux.files.resize(static_cast<size_t>(FMaxFiles));
    FMux.files.resize(static_cast<size_t>(FMaxFiles));
    // -1 marks the total duration as unknown. OpenInputFile raises it to the longest input, and
    // SetupJoin replaces it with the sum of the inputs.
    FMux.total_duration = -1;
    // The generic options are set up only when the libraries exist; otherwise only the plain
    // fields are reset.
    if (MediaLibrariesLoaded()) {
        FOpt.generic.Init(FOpt.Video.sws_flags);
        ff::av_dict_free(&FOpt.metadata);
    }
}

int TCustomFFmpeg::Strictness(AVMediaType AType) const {
    const AVCodecContext* defaults = FOpt.generic.CodecDefaults(AType);
    // 0 (normal compliance) when the type has no defaults. FindCodec rejects experimental codecs
    // for any value above FF_COMPLIANCE_EXPERIMENTAL, so at 0 they are rejected.
    return defaults ? defaults->strict_std_compliance : 0;
}

// A part file of our own (CreateOutputFiles) is a regular file, opened with no interrupt
// callback: a stop ends the run between packets, and its last writes (packets of chunks
// already encoded, the trailer) must not fail as "interrupted" and lose the part done.
// Anything else (a FIFO, a peer) may wait without end, so a stop breaks those waits.
int TCustomFFmpeg::OpenOutputIO(TOutputFile& of, const std::string& ALibraryName, bool APartFile) {
    AVFormatContext* oc = of.ctx;
    // A null callback means the open and every later write on this IO context run with no
    // interrupt check.
    const AVIOInterruptCB* interrupt = APartFile ? nullptr : &oc->interrupt_callback;
    // The unicode IO context is kept in of.unicode_pb, so CloseOutput and the failure path close
    // it with UnicodeClose rather than avio_closep.
    if (UsesUnicodeProtocol(ALibraryName)) {
        const int r = UnicodeOpen(&of.unicode_pb, ALibraryName, AVIO_FLAG_WRITE, interrupt);
        oc->pb = of.unicode_pb;
        return r;
    }
    AVDictionary* opts = nullptr;
    // Without AllowUrls, only the local protocols may be used, including any nested ones a
    // protocol opens.
    if (!AllowUrls) ff::av_dict_set(&opts, "protocol_whitelist", kLocalProtocols, 0);
    const int r = ff::avio_open2(&oc->pb, ALibraryName.c_str(), AVIO_FLAG_WRITE, interrupt, &opts);
    // Any entries the open did not consume are freed here, whether the open succeeded or not.
    ff::av_dict_free(&opts);
    return r;
}

// The run's output files, each under a temporary name beside its destination.
void TCustomFFmpeg::CreateOutputFiles() {
    // With a join there is one real output; the other slots share its context (SetupJoin). For
    // example, a join of three inputs gives nb_files 3 but outputs 1.
    const int outputs = FMux.join ? std::min(FMux.nb_files, 1) : FMux.nb_files;
    for (int j = 0; j < outputs; ++j) {
        TOutputFile& of = FMux.files[j];
        // Skipped: outputs that are not local files (no dest_path) and outputs that OpenOutputFile
        // already opened directly.
        if (of.dest_path.empty() || of.ctx->pb) continue;
        int r = of.part.Create(of.dest_path);
        // The IO is opened on the part's own path, as a part file, so no interrupt callback is
        // attached.
        if (r >= 0) r = OpenOutputIO(of, ToLibraryFileName(LocalFileName(of.part.Path())), true);
        if (r < 0) {
            // The part is discarded before the failure is reported, so no temporary file stays
            // beside the destination.
            of.part.Discard();
            SetupFailure(ErrorText(of.name, r));
        }
    }
}

std::string TCustomFFmpeg::NothingWrittenReason() const {
    // A start asked for on the input or on the output.
    for (int i = 0; i < FDemux.nb_files; ++i) {
        const AVFormatContext* ic = FDemux.files[i].ctx;
        // OpenInputFile moves the global start into the file's start_time and resets the global
        // one, so the larger of the two is the start that applied. For example, a start of 90 s on
        // a 60 s input gives the "past the end" reason.
        const int64_t start = std::max(FDemux.files[i].start_time, FOpt.Timing.start_time);
        if (start > 0 && ic && ic->duration != AV_NOPTS_VALUE && ic->duration > 0 && start >= ic->duration)
            return "the start time " + TimeToText(start) + " is past the end of the input (" +
                   TimeToText(ic->duration) + ")";
    }
    // A recording time of zero or less also ends with no packets.
    if (FOpt.Timing.recording_time <= 0) return "the length to convert is zero";
    return "the input gave nothing to convert";
}

std::string TCustomFFmpeg::CloseOutput(TOutputFile& of) {
    AVFormatContext* oc = of.ctx;
    // Messages name the destination as given; the checks look at the file written.
    const std::string name = !of.name.empty() ? of.name : FromLibraryFileName(oc->url ? oc->url : "");
    // The path checked is the part's path when a part is active. An output opened directly is
    // checked under its own name. A local file whose part is not active gets an empty path, which
    // turns off the existence and size checks.
    const std::string path = of.part.Active() ? of.part.Path() : of.dest_path.empty() ? name : "";
    // A write that failed earlier, else the close (the last bytes go out there).
    int written = oc->pb ? oc->pb->error : 0;
    if (of.unicode_pb) {
        // The result of the unicode close is not taken; only an earlier write error counts for it.
        UnicodeClose(&of.unicode_pb);
        oc->pb = nullptr;
    } else {
        const int r = ff::avio_closep(&oc->pb);
        // The close flushes the last bytes, so its result counts unless an earlier write already
        // failed.
        if (written >= 0) written = r;
    }
    std::string tagError;
    // Tags are written only into a file that closed without error, holds packets, has a path, and
    // belongs to a run with no fatal exception.
    if (written >= 0 && of.packets_written > 0 && !path.empty() && !FRun.fatal_exception)
        tagError = FinishTags(of, path);
    struct stat st;
    const bool exists = !path.empty() && ::stat(path.c_str(), &st) == 0;
    // errno is read right after stat. It is used only when stat failed (!exists).
    const int statError = errno;
    // An output that never got a byte, or only its header, holds nothing: readers
    // refuse a header alone.
    const bool empty = exists && S_ISREG(st.st_mode) && (st.st_size == 0 || of.packets_written == 0);
    // A stop asked for by the user, as opposed to a run that ended through a fatal exception.
    const bool stopped = FRun.broken && !FRun.fatal_exception;
    std::string error;
    // The first matching case wins: a write error, then a tag error, then a removed file, then an
    // empty output (which a user stop does not report).
    if (written < 0)
        error = ErrorText("Could not write " + name, written);
    else if (!tagError.empty())
        error = tagError;
    else if (!path.empty() && !exists && statError == ENOENT)
        // Removing a file (or its folder) while it is written raises no error on this
        // system; what was written is gone all the same.
        error = "Could not write " + name + ": the file or its folder was removed while it was written";
    else if (empty && !stopped)
        error = "Nothing was written to " + name + ": " + NothingWrittenReason();

    if (!of.part.Active()) {
        // With no part file, an empty regular file is removed where it was written; the error
        // still goes back to the caller.
        if (empty && exists && S_ISREG(st.st_mode)) ::unlink(path.c_str());
        return error;
    }
    if (!error.empty() || FRun.fatal_exception || !exists) {
        of.part.Discard();  // a failed output never replaces what was there
    } else if (empty) {
        of.part.Discard();
        struct stat there;
        FMux.stop_note = ::stat(of.dest_path.c_str(), &there) == 0
                             ? "nothing was written and the file that was there is kept"
                             : "nothing was written";
    } else if (!stopped) {
        // A complete run replaces the destination with the part.
        if (const int r = of.part.Commit(); r < 0) error = ErrorText("Could not write " + name, r);
    } else if (const int r = of.part.CommitIfAbsent(); r == AVERROR(EEXIST)) {
        // A stop never replaces a complete file with the part it got to.
        FMux.stop_note = "the file that was there is kept and the partial output removed";
    } else if (r < 0) {
        error = ErrorText("Could not write " + name, r);
    } else {
        FMux.stop_note = "the partial output is kept";
    }
    return error;
}

void TCustomFFmpeg::ReleaseFileTables() {
    // Swapping with empty vectors gives the memory back, which clear would keep. The tables then
    // hold no slots until ResetDefaults sizes them again.
    std::vector<TInputFile>().swap(FDemux.files);
    std::vector<TOutputFile>().swap(FMux.files);
    std::vector<std::vector<double>>().swap(FOpt.Maps.input_files_ts_scale);
}

void TCustomFFmpeg::ShrinkAfterRun() {
    // Drops the generic option sets and the file tables once a run is over.
    FOpt.generic.Release();
    ReleaseFileTables();
}

std::string TCustomFFmpeg::CloseAll() {
    // Without the libraries nothing could have been opened, so nothing is closed and the tables
    // stay as they are.
    if (!MediaLibrariesLoaded()) return {};
    // Joined slots share the first output's context, so only that one is closed and freed; freeing
    // it again through the shared slots does not happen.
    const int outputs = FMux.join ? std::min(FMux.nb_files, 1) : FMux.nb_files;
    // Every output is closed and freed; the first failure to write one is raised after.
    std::string writeError;
    for (int i = 0; i < outputs; ++i) {
        TOutputFile& of = FMux.files[i];
        AVFormatContext* oc = of.ctx;
        if (!oc) continue;
        // Formats flagged AVFMT_NOFILE have no IO context to close; their format context is still
        // freed.
        if (!(oc->oformat->flags & AVFMT_NOFILE)) {
            const std::string error = CloseOutput(of);
            if (writeError.empty()) writeError = error;
        }
        ff::avformat_free_context(oc);
    }
    // Every slot is reset, the joined ones included, which drops their stream records and the
    // encoder contexts they share.
    for (int i = 0; i < FMux.nb_files; ++i) FMux.files[i] = TOutputFile{};  // with their stream records
    FMux.nb_files = 0;
    // Called only when at least one input was opened, and before any input context is closed.
    if (FDemux.nb_files > 0) InputsClosing();
    for (int i = 0; i < FDemux.nb_files; ++i) {
        TInputFile& inf = FDemux.files[i];
        // The format context is closed first, then the unicode IO context it read through.
        ff::avformat_close_input(&inf.ctx);
        UnicodeClose(&inf.unicode_pb);
        inf = TInputFile{};
    }
    FDemux.nb_files = 0;
    // Maps and metadata belong to one run. Resetting join lets OpenOutputFile accept outputs
    // again.
    FOpt.Maps.stream_maps.clear();
    FOpt.Maps.meta_data_maps.clear();
    FOpt.Maps.chapter_maps.clear();
    FOpt.Maps.input_codecs.clear();
    FOpt.Maps.output_codecs.clear();
    ff::av_dict_free(&FOpt.metadata);
    FMux.join = false;
    return writeError;
}

bool TCustomFFmpeg::ReadTimeoutInterrupt(void* ASelf) {
    auto* self = static_cast<TCustomFFmpeg*>(ASelf);
    // A stop that comes before converting has started aborts any open or probe at once.
    if (self->FRun.broken && !self->FRun.converting) return true;  // stopped before its run: an open gives up
    const int64_t last = self->FDemux.last_read.load();
    // No time-out is configured, or the clock is not armed (INT64_MAX while no guard is active).
    if (self->FReadTimeout <= 0 || last == INT64_MAX) return false;
    // FReadTimeout is in milliseconds and av_gettime in microseconds. For example, a 5000 ms
    // time-out allows 5,000,000 µs since the last read.
    if (ff::av_gettime() - last <= int64_t(self->FReadTimeout) * 1000) return false;
    // A last-read time of 0 is reported as a cancel; OpenInputFile treats the same value as a
    // stop.
    FFLog(nullptr, llInfo, last == 0 ? "connecting/reading/writing canceled" : "connecting/reading/writing timeout");
    return true;
}

// Aborts only on a stop, with no time-out check.
bool TCustomFFmpeg::BrokenInterrupt(void* ASelf) { return static_cast<TCustomFFmpeg*>(ASelf)->FRun.broken.load(); }

bool TCustomFFmpeg::FindCodec(const char* AName, AVMediaType AType, AVCodecID* AId, int AStrict, bool AEncoder) {
    // A missing or empty name means no codec is forced. The result is AV_CODEC_ID_NONE and
    // success.
    if (!AName || !*AName) {
        *AId = AV_CODEC_ID_NONE;
        return true;
    }
    const char* kind = AEncoder ? "encoder" : "decoder";
    const AVCodec* codec =
        AEncoder ? ff::avcodec_find_encoder_by_name(AName) : ff::avcodec_find_decoder_by_name(AName);
    if (!codec) {
        FLastErrMsg = StrFormat("Unknown %s '%s'", kind, AName);
        return false;
    }
    if (codec->type != AType) {
        FLastErrMsg = StrFormat("Invalid %s type '%s'", kind, AName);
        return false;
    }
    // An experimental codec passes only when strictness is lowered to FF_COMPLIANCE_EXPERIMENTAL
    // or below.
    if ((codec->capabilities & AV_CODEC_CAP_EXPERIMENTAL) && AStrict > FF_COMPLIANCE_EXPERIMENTAL) {
        FLastErrMsg = StrFormat("%s '%s' is experimental and might produce bad results.\r\nAdd '-strict experimental' "
                             "if you want to use it.",
                             kind, AName);
        // Lookup by id gives the default codec for that id, which can be the same experimental
        // one. That is why its flag is checked before it is suggested.
        const AVCodec* other =
            AEncoder ? ff::avcodec_find_encoder(codec->id) : ff::avcodec_find_decoder(codec->id);
        if (other && !(other->capabilities & AV_CODEC_CAP_EXPERIMENTAL))
            FLastErrMsg += StrFormat("\r\nOr use the non experimental %s '%s'.", kind, other->name);
        return false;
    }
    *AId = codec->id;
    return true;
}

// Only the streams of the chosen program are read; false when the input has no such
// program.
bool TCustomFFmpeg::SelectProgram(AVFormatContext* AIc) const {
    bool found = false;
    // Every stream is discarded first, so only streams listed by a matching program are read.
    for (unsigned i = 0; i < AIc->nb_streams; ++i) AIc->streams[i]->discard = AVDISCARD_ALL;
    // Every program with the asked id re-enables its streams, not just the first such program.
    for (unsigned p = 0; p < AIc->nb_programs; ++p) {
        const AVProgram* prog = AIc->programs[p];
        if (prog->id != FOpt.Maps.opt_programid) continue;
        found = true;
        for (unsigned k = 0; k < prog->nb_stream_indexes; ++k)
            AIc->streams[prog->stream_index[k]]->discard = AVDISCARD_DEFAULT;
    }
    // When no program matches, every stream stays discarded.
    return found;
}

// Each stream of an opened input: its decoder as asked by name, what it tells the output
// (the first audio stream's layout and rate, the video's size and rate), and whether it
// is read at all.
void TCustomFFmpeg::TakeInputStreams(AVFormatContext* ic) {
    // Each input file starts again, so the last opened file's first usable audio stream is the one
    // that sets the audio options.
    bool audioSet = false;  // the file's first audio stream with known parameters sets the output's
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        AVStream* st = ic->streams[i];
        AVCodecParameters* par = st->codecpar;
        switch (par->codec_type) {
            case AVMEDIA_TYPE_AUDIO:
                // An entry is pushed for every stream in every branch, before any discard, so
                // input_codecs stays in step with stream order across all inputs.
                FOpt.Maps.input_codecs.push_back(FOpt.Audio.codec_name.empty()
                                            ? nullptr
                                            : ff::avcodec_find_decoder_by_name(FOpt.Audio.codec_name.c_str()));
                if (par->ch_layout.nb_channels <= 0 || par->sample_rate <= 0) {
                    // Its first packet came after the probe (a stream that starts late):
                    // left out, as streams that appear while reading are.
                    st->discard = AVDISCARD_ALL;
                    break;
                }
                if (!audioSet) {
                    // A mask is kept only for a native-order layout; 0 makes ConfigureAudioEncoder
                    // use the default layout for the channel count.
                    FOpt.Audio.channel_layout =
                        par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? par->ch_layout.u.mask : 0;
                    FOpt.Audio.channels = par->ch_layout.nb_channels;
                    FOpt.Audio.sample_rate = par->sample_rate;
                    FOpt.Audio.sample_fmt = static_cast<AVSampleFormat>(par->format);
                    audioSet = true;
                }
                if (FOpt.Audio.disable) st->discard = AVDISCARD_ALL;
                break;
            case AVMEDIA_TYPE_VIDEO:
                FOpt.Maps.input_codecs.push_back(FOpt.Video.codec_name.empty()
                                            ? nullptr
                                            : ff::avcodec_find_decoder_by_name(FOpt.Video.codec_name.c_str()));
                // There is no first-stream flag here, so the last video stream of the file sets
                // these values.
                FOpt.Video.frame_width = par->width;
                FOpt.Video.frame_height = par->height;
                // An unknown (negative) pixel format is stored as 0.
                FOpt.Video.frame_pix_fmt = par->format < 0 ? static_cast<AVPixelFormat>(0)
                                                 : static_cast<AVPixelFormat>(par->format);
                // The frame rate is taken only when the stream states one; otherwise the current
                // value stays.
                if (st->r_frame_rate.num) FOpt.Video.frame_rate = st->r_frame_rate;
                if (FOpt.Video.disable)
                    st->discard = AVDISCARD_ALL;
                else if (FOpt.Video.discard)
                    st->discard = static_cast<AVDiscard>(FOpt.Video.discard);
                break;
            case AVMEDIA_TYPE_SUBTITLE:
                FOpt.Maps.input_codecs.push_back(FOpt.Subtitle.codec_name.empty()
                                            ? nullptr
                                            : ff::avcodec_find_decoder_by_name(FOpt.Subtitle.codec_name.c_str()));
                if (FOpt.Subtitle.disable) st->discard = AVDISCARD_ALL;
                break;
            // Data, attachment and other streams get a null entry so that indexes keep lining up.
            default: FOpt.Maps.input_codecs.push_back(nullptr); break;
        }
    }
}

bool TCustomFFmpeg::OpenInputFile(const std::string& AFileName) {
    const AVInputFormat* forced = nullptr;
    // A named format is used up by this input. An unknown name throws, and the pending codec names
    // are not cleared.
    if (!FOpt.Maps.last_asked_format.empty()) {
        forced = ff::av_find_input_format(FOpt.Maps.last_asked_format.c_str());
        if (!forced)
            throw FFmpegException(StrFormat("Unknown input format: \"%s\"", FOpt.Maps.last_asked_format.c_str()));
        FOpt.Maps.last_asked_format.clear();
    }
    // The limit is checked after the format name was used up, so a refused input still consumes
    // it.
    if (FDemux.nb_files >= FMaxFiles) {
        FLastErrMsg = StrFormat("max input files %d reached", FMaxFiles);
        return false;
    }
    AVFormatContext* ic = ff::avformat_alloc_context();
    if (!ic) throw FFmpegException("avformat_alloc_context failed");

    // What every failure from here on undoes.
    auto clearConsumed = [this] {
        FOpt.Audio.codec_name.clear();
        FOpt.Video.codec_name.clear();
        FOpt.Subtitle.codec_name.clear();
    };
    AVIOContext* unicodePb = nullptr;
    auto fail = [&](const std::string& msg) {
        FLastErrMsg = msg;
        // A failed avformat_open_input frees the context and nulls ic, hence the check.
        if (ic) ff::avformat_close_input(&ic);
        UnicodeClose(&unicodePb);
        clearConsumed();
        return false;
    };

    FOpt.generic.ApplyToFormat(ic, optDecoding);
    AVDictionary* opts = nullptr;
    // Raw demuxers read their rate and channel count from these options.
    if (forced) {  // raw inputs take their layout from the audio fields
        ff::av_dict_set_int(&opts, "sample_rate", FOpt.Audio.sample_rate, AV_DICT_DONT_OVERWRITE);
        ff::av_dict_set_int(&opts, "channels", FOpt.Audio.channels, AV_DICT_DONT_OVERWRITE);
    }
    // A capture device's input channel ("vc"); other inputs have none.
    if (FOpt.Video.channel) ff::av_dict_set_int(&opts, "channel", FOpt.Video.channel, 0);
    // Frees the dictionary on every return. After the open, it holds only the entries the demuxer
    // did not take.
    std::unique_ptr<AVDictionary*, void (*)(AVDictionary**)> optsGuard(&opts, ff::av_dict_free);

    AVCodecID vid, aid, sid;
    // The first name that fails sets FLastErrMsg, and fail keeps it.
    if (!FindCodec(FOpt.Video.codec_name.c_str(), AVMEDIA_TYPE_VIDEO, &vid, Strictness(AVMEDIA_TYPE_VIDEO), false) ||
        !FindCodec(FOpt.Audio.codec_name.c_str(), AVMEDIA_TYPE_AUDIO, &aid, Strictness(AVMEDIA_TYPE_AUDIO), false) ||
        !FindCodec(FOpt.Subtitle.codec_name.c_str(), AVMEDIA_TYPE_SUBTITLE, &sid, Strictness(AVMEDIA_TYPE_SUBTITLE),
                   false)) {
        return fail(FLastErrMsg);
    }
    ic->video_codec_id = vid;
    ic->audio_codec_id = aid;
    ic->subtitle_codec_id = sid;
    ic->flags |= AVFMT_FLAG_NONBLOCK;
    ic->interrupt_callback = DefaultInterruptCB();

    const std::string libName = ToLibraryFileName(AFileName);
    if (!AllowUrls) {
        if (const std::string why = NotALocalFile(libName); !why.empty()) return fail(why);
        ff::av_dict_set(&opts, "protocol_whitelist", kLocalProtocols, 0);
    }
    {
        // The guard covers the open, the probe and the seek, so each can time out; it disarms the
        // clock when the block ends.
        TReadTimeoutGuard guard(FDemux.last_read, this, ReadTimeoutInterrupt);
        int r = 0;
        if (UsesUnicodeProtocol(libName)) {
            r = UnicodeOpen(&unicodePb, libName, AVIO_FLAG_READ, &ic->interrupt_callback);
            // When the unicode open fails, r stays negative, the open below is skipped, and the
            // failure is reported.
            if (r == 0) ic->pb = unicodePb;
        }
        if (r == 0) r = ff::avformat_open_input(&ic, libName.c_str(), forced, &opts);  // frees ic on failure
        // An aborted open counts as a stop when the run is broken or the clock reads 0, and as a
        // time-out only when more than FReadTimeout ms have passed since the last read.
        if (r == AVERROR_EXIT && (FRun.broken || FDemux.last_read.load() == 0)) return fail(AFileName + ": stopped");
        if (r == AVERROR_EXIT && FReadTimeout > 0 &&
            ff::av_gettime() - FDemux.last_read.load() > int64_t(FReadTimeout) * 1000)
            return fail(NoDataText(AFileName, FReadTimeout));
        if (r < 0) return fail(ErrorText(AFileName, r));
        // The option is still in the dictionary only when this demuxer did not use it.
        if (ff::av_dict_get(opts, "channel", nullptr, 0))
            FFLog(nullptr, llWarning, "Option vc has no effect on %s input (it has no channel to choose)",
                  ic->iformat->name);

        if (FOpt.Maps.opt_programid) {
            if (!SelectProgram(ic)) return fail("Specified program id not found");
            // The program id applies to this one input.
            FOpt.Maps.opt_programid = 0;
        }
        if (FOnBeforeFindStreamInfo) FOnBeforeFindStreamInfo(this, ic);

        // The clock is restarted so the probe gets the whole time-out, not what the open left.
        FDemux.last_read = ff::av_gettime();
        // A failed probe stops the open only when verbose is 0 or more; otherwise opening goes on
        // with what is known.
        if (ff::avformat_find_stream_info(ic, nullptr) < 0 && FOpt.Diag.verbose >= 0) {
            const std::string msg = StrFormat("%s: could not find codec parameters", AFileName.c_str());
            FFLogText(nullptr, llVerbose, msg);
            return fail(msg);
        }
        RestoreFileTags(ic, AFileName);
        // The seek target adds the input's own start time. For example, a 10 s start on an input
        // whose timestamps begin at 1.4 s seeks to 11.4 s.
        int64_t timestamp = FOpt.Timing.start_time, start = 0;
        if (ic->start_time != AV_NOPTS_VALUE) timestamp += ic->start_time;
        if (FOpt.Timing.start_time != 0) {
            FDemux.last_read = ff::av_gettime();
            // Seeking backward lands at or before the target; a failed seek is only logged.
            if (ff::av_seek_frame(ic, -1, timestamp, AVSEEK_FLAG_BACKWARD) < 0 && FOpt.Diag.verbose > 0)
                FFLog(nullptr, llVerbose, "%s: could not seek to position %0.3f", AFileName.c_str(),
                      double(timestamp) / AV_TIME_BASE);
            start = FOpt.Timing.start_time;
            // The start moves into the file's record, so the next input does not seek again.
            FOpt.Timing.start_time = 0;
        }

        TakeInputStreams(ic);
        if (ic->duration != AV_NOPTS_VALUE && ic->duration > FMux.total_duration) FMux.total_duration = ic->duration;

        TInputFile& inf = FDemux.files[FDemux.nb_files];
        inf.ctx = ic;
        inf.unicode_pb = unicodePb;
        inf.start_time = start;
        // Without copy_ts, the seek target is subtracted so the output starts at zero. For
        // example, offset 0 and target 11.4 s give -11.4 s.
        inf.ts_offset = FOpt.Timing.copy_ts ? FOpt.Timing.input_ts_offset : FOpt.Timing.input_ts_offset - timestamp;
        inf.ts_scale = std::move(FOpt.Maps.input_files_ts_scale[FDemux.nb_files]);
        inf.nb_streams = static_cast<int>(ic->nb_streams);
        // Streams with no given scale get 0.0.
        inf.ts_scale.resize(ic->nb_streams, 0.0);
        FOpt.Maps.input_files_ts_scale[FDemux.nb_files].clear();
        if (FOpt.Diag.verbose >= 0) ff::av_dump_format(ic, FDemux.nb_files, libName.c_str(), 0);
    }
    // The count grows only once the record is complete, so a failure above leaves the slot unused.
    ++FDemux.nb_files;
    clearConsumed();
    return true;
}

// The muxer asked for by name, else the one the file name suggests; null with the reason.
const AVOutputFormat* TCustomFFmpeg::OutputFormat(const std::string& AFileName, const std::string& ALibName) {
    if (FOpt.Maps.last_asked_format.empty()) {
        // With no format asked for, the muxer is guessed from the file name.
        const AVOutputFormat* fmt = ff::av_guess_format(nullptr, ALibName.c_str(), nullptr);
        if (!fmt) FLastErrMsg = StrFormat("Unable to find a suitable output format for '%s'", AFileName.c_str());
        return fmt;
    }
    const AVOutputFormat* fmt = ff::av_guess_format(FOpt.Maps.last_asked_format.c_str(), nullptr, nullptr);
    if (!fmt) {
        FLastErrMsg = StrFormat("Requested output format '%s' is not a suitable output format",
                                FOpt.Maps.last_asked_format.c_str());
        return nullptr;
    }
    // The asked format is used up only when it was found.
    FOpt.Maps.last_asked_format.clear();
    return fmt;
}

// What kinds of streams the first AInputs inputs have (cover art is a picture, not a
// video to carry into an audio file); false for a stream of no known kind.
bool TCustomFFmpeg::InputKinds(int AInputs, bool& AVideo, bool& AAudio, bool& ASubtitle) const {
    // The flags are only ever set to true, so callers must start them at false.
    for (int j = 0; j < AInputs; ++j) {
        const AVFormatContext* ic = FDemux.files[j].ctx;
        for (unsigned i = 0; i < ic->nb_streams; ++i) {
            switch (ic->streams[i]->codecpar->codec_type) {
                case AVMEDIA_TYPE_AUDIO: AAudio = true; break;
                case AVMEDIA_TYPE_VIDEO:
                    // Attached pictures (cover art) do not count as video.
                    if (!(ic->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC)) AVideo = true;
                    break;
                case AVMEDIA_TYPE_SUBTITLE: ASubtitle = true; break;
                case AVMEDIA_TYPE_DATA:
                case AVMEDIA_TYPE_ATTACHMENT:
                case AVMEDIA_TYPE_UNKNOWN: break;
                // Any media type outside these cases makes the whole check fail.
                default: return false;
            }
        }
    }
    return true;
}

int TCustomFFmpeg::OpenOutputFile(const std::string& AFileName, bool AJoin) {
    // A join output must be the only output.
    if (FMux.join) {
        FLastErrMsg = "Cannot join more than one output file.";
        return -1;
    }
    if (FMux.nb_files >= FMaxFiles) {
        FLastErrMsg = StrFormat("max output files %d reached", FMaxFiles);
        return -1;
    }
    const std::string libName = ToLibraryFileName(AFileName);
    if (!AllowUrls) {
        if (const std::string why = NotALocalFile(libName); !why.empty()) {
            FLastErrMsg = why;
            return -1;
        }
    }
    const AVOutputFormat* fmt = OutputFormat(AFileName, libName);
    if (!fmt) return -1;
    // Made with its muxer, so the muxer's private options can be set before the header.
    AVFormatContext* oc = nullptr;
    // Allocating with the muxer gives oc its private data, which ApplyMuxerTiming sets options on.
    if (ff::avformat_alloc_output_context2(&oc, fmt, nullptr, libName.c_str()) < 0 || !oc)
        throw FFmpegException("avformat_alloc_context failed");
    oc->interrupt_callback = DefaultInterruptCB();
    bool appended = false;
    // A failed output leaves nothing behind: no file slot, stream record or chosen encoder.
    const size_t codecsBefore = FOpt.Maps.output_codecs.size();
    // Once the output was counted (appended), the count is decremented first to reach its slot.
    // Resetting the slot drops any stream records made for it.
    auto fail = [&](const std::string& msg) {
        FLastErrMsg = msg;
        if (appended) --FMux.nb_files;
        TOutputFile& of = FMux.files[FMux.nb_files];
        // The unicode IO context is closed and pb nulled, so avio_closep below does not close it a
        // second time.
        if (of.unicode_pb) {
            UnicodeClose(&of.unicode_pb);
            oc->pb = nullptr;
        }
        of = TOutputFile{};
        // Drops the encoder entries that NewOutputStream pushed for this output.
        FOpt.Maps.output_codecs.resize(codecsBefore);
        ff::avio_closep(&oc->pb);
        ff::avformat_free_context(oc);
        return -1;
    };

    // A kind of stream is wanted when it is copied, when the muxer has a default codec for it, or
    // when a codec is named.
    bool use_video = FOpt.Video.stream_copy || fmt->video_codec != AV_CODEC_ID_NONE || !FOpt.Video.codec_name.empty();
    bool use_audio = FOpt.Audio.stream_copy || fmt->audio_codec != AV_CODEC_ID_NONE || !FOpt.Audio.codec_name.empty();
    bool use_subtitle =
        FOpt.Subtitle.stream_copy || fmt->subtitle_codec != AV_CODEC_ID_NONE || !FOpt.Subtitle.codec_name.empty();
    if (FDemux.nb_files > 0) {
        bool has_video = false, has_audio = false, has_subtitle = false;
        // With a join only the first input counts, because the other inputs are joined onto it.
        if (!InputKinds(AJoin ? 1 : FDemux.nb_files, has_video, has_audio, has_subtitle))
            return fail("check_audio_video_sub_inputs fail: invalid codec_type of input file");
        use_video = use_video && has_video;
        use_audio = use_audio && has_audio;
        use_subtitle = use_subtitle && has_subtitle;
    }
    if (FOpt.Audio.disable) use_audio = false;
    if (FOpt.Video.disable) use_video = false;

    // Streams are counted against the table slot the output will take.
    const int file_idx = FMux.nb_files;
    // The context is stored before the builders run, because NewOutputStream adds its records to
    // this slot.
    FMux.files[file_idx].ctx = oc;
    // A stream builder that fails leaves no stream record behind.
    auto build = [&](bool use, void (TCustomFFmpeg::*builder)(AVFormatContext*, int), const char* what) {
        if (!use) return true;
        try {
            (this->*builder)(oc, file_idx);
            return true;
        } catch (const std::exception& e) {
            FLastErrMsg = StrFormat("%s fail: %s", what, e.what());
            return false;
        }
    };
    if (!build(use_video, &TCustomFFmpeg::new_video_stream, "new_video_stream") ||
        !build(use_audio, &TCustomFFmpeg::new_audio_stream, "new_audio_stream") ||
        !build(use_subtitle && !FOpt.Subtitle.disable, &TCustomFFmpeg::new_subtitle_stream, "new_subtitle_stream"))
        return fail(FLastErrMsg);
    if (FOpt.Timing.recording_timestamp) {
        // Muxers read the creation time as an ISO 8601 date.
        const time_t t = static_cast<time_t>(FOpt.Timing.recording_timestamp);
        struct tm utc;
        char iso[40];
        // gmtime_r gives UTC. strftime returns 0 when the text does not fit, and then no time is
        // set.
        if (gmtime_r(&t, &utc) && strftime(iso, sizeof iso, "%Y-%m-%dT%H:%M:%S.000000Z", &utc))
            ff::av_dict_set(&oc->metadata, "creation_time", iso, 0);
    }
    // The user's metadata is copied after creation_time, so a creation_time given by the user
    // replaces it.
    ff::av_dict_copy(&oc->metadata, FOpt.metadata, 0);
    ff::av_dict_free(&FOpt.metadata);

    ++FMux.nb_files;
    appended = true;

    if ((fmt->flags & AVFMT_NEEDNUMBER) && !ff::av_filename_number_test(libName.c_str()))
        return fail(ErrorText(AFileName, -33));

    if (!(fmt->flags & AVFMT_NOFILE)) {
        TOutputFile& of = FMux.files[file_idx];
        std::string path;
        // Plain local files are checked now and created at the run's start; numbered patterns,
        // unicode names and other URLs are opened here.
        if (!(fmt->flags & AVFMT_NEEDNUMBER) && !UsesUnicodeProtocol(libName) && IsLocalFileOutput(libName, path)) {
            // A file: made beside its destination when the run starts (CreateOutputFiles);
            // here only whether it can be.
            if (const int r = CheckOutputPath(path); r < 0) return fail(ErrorText(AFileName, r));
            of.dest_path = path;
            of.name = AFileName;
        } else {
            // A blocking open of a stream or peer can time out under the guard.
            TReadTimeoutGuard guard(FDemux.last_read, this, ReadTimeoutInterrupt);
            if (const int r = OpenOutputIO(of, libName, false); r < 0) return fail(ErrorText(AFileName, r));
        }
    }
    // Seconds to microseconds. For example, 0.7 gives 700000.
    oc->max_delay = static_cast<int>(FOpt.Timing.mux_max_delay * 1000000);
    oc->flags |= AVFMT_FLAG_NONBLOCK;
    FOpt.generic.ApplyToFormat(oc, optEncoding);
    ApplyMuxerTiming(oc);
    // The stream ids and forced key frames apply to this output only.
    FOpt.Maps.streamid_map.clear();
    FOpt.Video.forced_key_frames.clear();

    // A join needs more than one input; with one input the output is plain.
    if (AJoin && FDemux.nb_files > 1) FMux.join = true;
    return FMux.nb_files;
}

namespace {
AVStream* NewStream(AVFormatContext* oc, const std::vector<int>& streamid_map) {
    const unsigned n = oc->nb_streams;
    AVStream* st = ff::avformat_new_stream(oc, nullptr);
    if (!st) throw FFmpegException("Could not alloc stream");
    // The map is indexed by the new stream's position; streams beyond the map keep their default
    // id.
    if (streamid_map.size() > n) st->id = streamid_map[n];
    return st;
}
}  // namespace

// A new stream of the output, its record and its codec context (the encoder the name or
// the container picks, none for a copy).
// The preload and the loop count go to the muxers that have them; a value set for a
// muxer without one is named in a warning rather than dropped in silence.
void TCustomFFmpeg::ApplyMuxerTiming(AVFormatContext* oc) {
    // Setting the option fails when the muxer has no "preload", so preloadSet tells whether it
    // took effect.
    const bool preloadSet = oc->priv_data && ff::av_opt_set_int(oc->priv_data, "preload",
                                                                int64_t(FOpt.Timing.mux_preload * 1000000), 0) >= 0;
    // 0.5 counts as the unchanged setting; only a changed value is warned about.
    if (!preloadSet && FOpt.Timing.mux_preload != 0.5f)
        FFLog(nullptr, llWarning, "Option muxpreload has no effect on %s output", oc->oformat->name);
    if (FOpt.Timing.loop_output >= 0) {
        // Animated pictures loop ("loop"); APNG counts its plays ("plays").
        const bool loopSet =
            oc->priv_data && (ff::av_opt_set_int(oc->priv_data, "loop", FOpt.Timing.loop_output, 0) >= 0 ||
                              ff::av_opt_set_int(oc->priv_data, "plays", FOpt.Timing.loop_output, 0) >= 0);
        if (!loopSet) FFLog(nullptr, llWarning, "Option loop_output has no effect on %s output", oc->oformat->name);
    }
}

TAVOutputStream* TCustomFFmpeg::NewOutputStream(AVFormatContext* oc, int file_idx, AVMediaType AType,
                                                const std::string& AName, bool ACopy, AVCodecID* AId) {
    // The stream is added to oc first, so its index is the new stream count minus one.
    NewStream(oc, FOpt.Maps.streamid_map);
    auto record = std::make_unique<TAVOutputStream>();
    TAVOutputStream* ost = record.get();
    ost->file_index = file_idx;
    ost->index = static_cast<int>(oc->nb_streams) - 1;
    ost->st = oc->streams[ost->index];
    // The record is stored before the encoder is chosen, so a throw below leaves it in the slot,
    // and OpenOutputFile's fail clears it with the slot.
    FMux.files[file_idx].streams.push_back(std::move(record));
    // A null entry per stream. ChooseEncoder fills in the last one when a name is given.
    FOpt.Maps.output_codecs.push_back(nullptr);
    const AVCodec* codec = ChooseEncoder(oc, AType, AName, ACopy, AId);
    AVCodecContext* c = ff::avcodec_alloc_context3(codec);
    if (!c) throw FFmpegException("Could not alloc output stream");
    // Shared, so SetupJoin's joined records use the same context.
    ost->enc = ShareCodecContext(c);
    c->codec_type = AType;
    return ost;
}

// The encoder of a new stream: none for a copy, the named one, or the container's
// default for the media type. Records a named encoder in FOpt.Maps.output_codecs.
const AVCodec* TCustomFFmpeg::ChooseEncoder(AVFormatContext* oc, AVMediaType AType, const std::string& AName,
                                            bool ACopy, AVCodecID* AId) {
    *AId = AV_CODEC_ID_NONE;
    // A copy has no encoder, and the id stays AV_CODEC_ID_NONE.
    if (ACopy) return nullptr;
    if (!AName.empty()) {
        // FindCodec leaves the reason in FLastErrMsg, which becomes the exception text.
        if (!FindCodec(AName.c_str(), AType, AId, Strictness(AType), true)) throw FFmpegException(FLastErrMsg);
        const AVCodec* codec = ff::avcodec_find_encoder_by_name(AName.c_str());
        FOpt.Maps.output_codecs.back() = codec;
        return codec;
    }
    *AId = ff::av_guess_codec(oc->oformat, nullptr, oc->url, nullptr, AType);
    return ff::avcodec_find_encoder(*AId);
}

void TCustomFFmpeg::new_audio_stream(AVFormatContext* oc, int file_idx) {
    // On failure the name and language are cleared so they do not carry over to the next stream,
    // and the exception goes on.
    try {
        AVCodecID codec_id;
        TAVOutputStream* ost = NewOutputStream(oc, file_idx, AVMEDIA_TYPE_AUDIO, FOpt.Audio.codec_name,
                                               FOpt.Audio.stream_copy == 1, &codec_id);
        AVCodecContext* c = ost->enc.get();
        ost->bitstream_filter_names = FOpt.Audio.bitstream_filters;
        FOpt.Audio.bitstream_filters.clear();
        c->thread_count = FOpt.Diag.thread_count;
        c->codec_type = AVMEDIA_TYPE_AUDIO;
        if (FOpt.Audio.codec_tag) c->codec_tag = FOpt.Audio.codec_tag;
        if (oc->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (FOpt.Audio.stream_copy == 1) {
            ost->stream_copy = true;
            // A copied stream gets the default layout for the channel count and the rate from the
            // options.
            ff::av_channel_layout_default(&c->ch_layout, FOpt.Audio.channels);
            c->sample_rate = FOpt.Audio.sample_rate;
        } else {
            c->codec_id = codec_id;
            ost->codec_id = codec_id;
            // The generic options are applied first and the audio fields after, so the audio
            // fields set the format, rate and layout.
            FOpt.generic.ApplyToCodec(c, optAudio | optEncoding);
            ConfigureAudioEncoder(c, c->codec);  // the encoder the context was made for
        }
        // The time base uses the asked rate from the options.
        c->time_base = AVRational{1, FOpt.Audio.sample_rate};
        TakeLanguage(ost->st, FOpt.Audio.language);
        // These options apply to one stream, so they are reset after it is made.
        FOpt.Audio.disable = false;
        FOpt.Audio.codec_name.clear();
        FOpt.Audio.stream_copy = 0;
    } catch (...) {
        FOpt.Audio.codec_name.clear();
        FOpt.Audio.language.clear();
        throw;
    }
}

void TCustomFFmpeg::ConfigureAudioEncoder(AVCodecContext* c, const AVCodec* codec) {
    // -99999 and below mean no quality was asked for.
    if (FOpt.Audio.qscale > -99999.0f) {
        c->flags |= AV_CODEC_FLAG_QSCALE;
        c->global_quality = static_cast<int>(FF_QP2LAMBDA * FOpt.Audio.qscale);
    }
    c->sample_fmt = FOpt.Audio.sample_fmt;
    c->sample_rate = FOpt.Audio.sample_rate;
    // The layout stands only when its channel count is the one asked for.
    if (FOpt.Audio.channel_layout) ff::av_channel_layout_from_mask(&c->ch_layout, FOpt.Audio.channel_layout);
    // For example, a stereo mask with 6 channels asked for gives the default 6-channel layout.
    if (!FOpt.Audio.channel_layout || c->ch_layout.nb_channels != FOpt.Audio.channels) {
        ff::av_channel_layout_uninit(&c->ch_layout);
        ff::av_channel_layout_default(&c->ch_layout, FOpt.Audio.channels);
    }
    if (!codec) return;  // no encoder: the set-up reports it
    // The requested sample format, else the encoder's first.
    if (codec->sample_fmts) {
        bool supported = false;
        // When the asked format is not listed, the encoder's first format is used.
        for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
            supported = supported || *f == c->sample_fmt;
        if (!supported) c->sample_fmt = codec->sample_fmts[0];
    }
    // The supported rate closest to the request, the first on ties.
    if (codec->supported_samplerates) {
        int best = 0;
        // For example, 44100 asked with 48000 and 32000 offered: 3900 against 12100, so 48000.
        for (const int* r = codec->supported_samplerates; *r; ++r)
            if (!best || std::abs(*r - c->sample_rate) < std::abs(best - c->sample_rate)) best = *r;
        if (best && best != c->sample_rate) {
            FFLog(nullptr, llWarning, "Requested sampling rate unsupported using closest supported (%d)", best);
            c->sample_rate = best;
        }
    }
    // An encoder with a fixed channel list takes the closest count it offers.
    if (codec->ch_layouts) {
        bool supported = false;
        // When no listed layout has the channel count, the first listed layout is used. The list
        // ends at a layout with zero channels.
        for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; ++l)
            supported = supported || l->nb_channels == c->ch_layout.nb_channels;
        if (!supported) ff::av_channel_layout_copy(&c->ch_layout, &codec->ch_layouts[0]);
    }
}

void TCustomFFmpeg::new_video_stream(AVFormatContext* oc, int file_idx) {
    AVCodecID codec_id;
    TAVOutputStream* ost = NewOutputStream(oc, file_idx, AVMEDIA_TYPE_VIDEO, FOpt.Video.codec_name,
                                           FOpt.Video.stream_copy == 1, &codec_id);
    AVCodecContext* c = ost->enc.get();
    ost->bitstream_filter_names = FOpt.Video.bitstream_filters;
    FOpt.Video.bitstream_filters.clear();
    c->codec_type = AVMEDIA_TYPE_VIDEO;
    c->thread_count = FOpt.Diag.thread_count;
    if (FOpt.Video.codec_tag) c->codec_tag = FOpt.Video.codec_tag;
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (FOpt.Video.stream_copy == 1) {
        ost->stream_copy = true;
    } else {
        c->codec_id = codec_id;
        ost->codec_id = codec_id;
        FOpt.generic.ApplyToCodec(c, optVideo | optEncoding);
        // The generic options come first, then the video settings for this stream.
        ConfigureVideoEncoder(ost, c->codec);  // the encoder the context was made for
    }
    TakeLanguage(ost->st, FOpt.Video.language);
    FOpt.Video.disable = false;
    FOpt.Video.codec_name.clear();
    FOpt.Video.stream_copy = 0;
    // Per-stream video options are reset once the stream is made.
    FOpt.Video.frame_pix_fmt = AV_PIX_FMT_NONE;
    FOpt.Video.forced_key_frames.clear();
}

void TCustomFFmpeg::new_subtitle_stream(AVFormatContext* oc, int file_idx) {
    AVCodecID codec_id;
    TAVOutputStream* ost = NewOutputStream(oc, file_idx, AVMEDIA_TYPE_SUBTITLE, FOpt.Subtitle.codec_name,
                                           FOpt.Subtitle.stream_copy == 1, &codec_id);
    if (FOpt.Subtitle.codec_tag) ost->enc->codec_tag = FOpt.Subtitle.codec_tag;
    ost->bitstream_filter_names = FOpt.Subtitle.bitstream_filters;
    FOpt.Subtitle.bitstream_filters.clear();
    if (FOpt.Subtitle.stream_copy == 1)
        ost->stream_copy = true;
    else {
        // The codec id goes into both the record and its context.
        ost->codec_id = ost->enc->codec_id = codec_id;
        FOpt.generic.ApplyToCodec(ost->enc.get(), optSubtitle | optEncoding);
    }
    TakeLanguage(ost->st, FOpt.Subtitle.language);
    FOpt.Subtitle.disable = false;
    FOpt.Subtitle.codec_name.clear();
    FOpt.Subtitle.stream_copy = 0;
}

void TCustomFFmpeg::NewStreamForLastOutput(AVMediaType AType) {
    // A stream is always added to the output opened last.
    if (FMux.nb_files == 0) throw FFmpegException("At least one output file must be specified");
    const int file_idx = FMux.nb_files - 1;
    AVFormatContext* oc = FMux.files[file_idx].ctx;
    switch (AType) {
        case AVMEDIA_TYPE_AUDIO: new_audio_stream(oc, file_idx); break;
        case AVMEDIA_TYPE_VIDEO: new_video_stream(oc, file_idx); break;
        // Every type other than audio or video is made as a subtitle stream.
        default: new_subtitle_stream(oc, file_idx); break;
    }
}

void TCustomFFmpeg::SetupJoin() {
    if (!FMux.join) return;
    int64_t total = 0;
    for (int i = 0; i < FDemux.nb_files; ++i)
        if (FDemux.files[i].ctx->duration != AV_NOPTS_VALUE) total += FDemux.files[i].ctx->duration;
    // A sum of 0 (no input with a known duration) is stored as -1, unknown.
    FMux.total_duration = total == 0 ? -1 : total;
    const TOutputFile& first = FMux.files[0];
    // One slot per extra input, sharing the first output's context and encoders. For example,
    // three inputs add slots 1 and 2, so nb_files becomes 3.
    for (int f = 1; f < FDemux.nb_files; ++f) {
        TOutputFile& of = FMux.files[FMux.nb_files];
        of.ctx = first.ctx;
        for (const auto& src : first.streams) {
            auto ost = std::make_unique<TAVOutputStream>();
            ost->file_index = FMux.nb_files;
            ost->index = src->index;
            ost->st = src->st;
            ost->enc = src->enc;
            // The record does not own the shared encoder; the first output's record keeps that
            // role.
            ost->enc_owner = false;
            ost->stream_copy = src->stream_copy;
            ost->codec_id = src->codec_id;
            of.streams.push_back(std::move(ost));
        }
        ++FMux.nb_files;
    }
}

std::string TCustomFFmpeg::FatalMessage() const {
    // Read under state_lock, so a message set by another thread is seen whole.
    std::lock_guard<std::mutex> g(FRun.state_lock);
    return FRun.fatal_message;
}

}  // namespace vt
