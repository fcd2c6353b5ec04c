// A task's files as records: the order in which a record's fields and option lines
// become settings matters, because opening a file consumes what was set before it.
#include <map>
#include <set>
#include <stdexcept>
#include <sys/stat.h>

#include "media/base/FFUtils.h"
#include "media/transcode/FFmpeg.h"

namespace vt {

namespace {

template <typename T>
void Store(std::vector<std::shared_ptr<const T>>& ASlots, int ASlot, std::shared_ptr<const T> ARecord) {
    if (ASlot >= 0 && ASlot < static_cast<int>(ASlots.size())) ASlots[static_cast<size_t>(ASlot)] = std::move(ARecord);
}

// A caller's record, its empty FileName filled in, as the task keeps it.
template <typename T>
std::shared_ptr<const T> Kept(T* ARecord, const std::string& AFileName) {
    if (!ARecord) return nullptr;
    if (ARecord->FileName.empty()) ARecord->FileName = AFileName;
    return std::make_shared<const T>(*ARecord);
}

template <typename T>
const T* Stored(const std::vector<std::shared_ptr<const T>>& ASlots, int ASlot) {
    return ASlot >= 0 && ASlot < static_cast<int>(ASlots.size()) ? ASlots[static_cast<size_t>(ASlot)].get() : nullptr;
}

}  // namespace

TFFmpeg::TFFmpeg(int AMaxFiles) : TCustomFFmpeg(AMaxFiles) {
    FInputOptions.resize(static_cast<size_t>(AMaxFiles));
    FOutputOptions.resize(static_cast<size_t>(AMaxFiles));
    FDecoders.resize(static_cast<size_t>(AMaxFiles));
}

// The decoders go first: they point into inputs that the transcoder's end closes.
TFFmpeg::~TFFmpeg() {
    Stop(true);
    FDecoders.clear();
}

TFFDecoder* TFFmpeg::Decoder(int AIndex) {
    if (AIndex < 0 || AIndex >= static_cast<int>(FDecoders.size())) return nullptr;
    std::unique_ptr<TFFDecoder>& d = FDecoders[static_cast<size_t>(AIndex)];
    if (!d) d = std::make_unique<TFFDecoder>();
    return d.get();
}

void TFFmpeg::InputsClosing() {
    for (auto& d : FDecoders) {
        if (d) d->SetFileHandle(nullptr);
        if (ShrinkWhenDone) d.reset();  // they describe the inputs, which are closing
    }
}

const TInputOptions* TFFmpeg::InputOptions(int AIndex) const { return Stored(FInputOptions, AIndex); }
const TOutputOptions* TFFmpeg::OutputOptions(int AIndex) const { return Stored(FOutputOptions, AIndex); }

void TFFmpeg::ApplyExtOptions(const std::string& AText, bool AAllowCodecs) {
    // Extra streams and their settings are taken by the output's stream pass.
    static const std::set<std::string> skipped = {"newvideo", "newaudio", "newsubtitle", "apre",
                                                  "vpre",     "spre",     "vfilters",    "vf"};
    static const std::set<std::string> codecs = {"acodec", "vcodec", "scodec", "s"};
    for (const auto& [name, value] : OptionLines(AText)) {
        const std::string lower = LowerCase(name);
        if (skipped.count(lower) || (!AAllowCodecs && codecs.count(lower))) continue;
        if (Trim(lower).empty()) {
            if (HaltOnInvalidOption) throw FFmpegException(StrFormat("Unrecognized option \"%s\"", name.c_str()));
            continue;
        }
        SetExtOption(lower, value);
    }
}

bool TFFmpeg::AddInput(const std::string& AFileName, TInputOptions* AOptions) {
    return OpenStep({true, AFileName, Kept(AOptions, AFileName), nullptr}) >= 0;
}

int TFFmpeg::SetOutput(const std::string& AFileName, TOutputOptions* AOptions) {
    return OpenStep({false, AFileName, nullptr, Kept(AOptions, AFileName)});
}

// The step and its record are kept before the file is opened: what a task keeps is then
// allocated before what opening takes and frees, which leaves no holes between tasks.
int TFFmpeg::OpenStep(TStep AStep) {
    const int slot = AStep.Input ? FDemux.nb_files : FMux.nb_files;
    FSteps.push_back(std::move(AStep));
    const TStep& step = FSteps.back();
    auto forget = [this, slot, input = step.Input] {
        FSteps.pop_back();
        if (input)
            Store<TInputOptions>(FInputOptions, slot, nullptr);
        else
            Store<TOutputOptions>(FOutputOptions, slot, nullptr);
    };
    try {
        int r;
        if (step.Input) {
            Store(FInputOptions, slot, step.In);
            r = OpenInput(step.Name, step.In.get(), slot) ? 0 : -1;
        } else {
            Store(FOutputOptions, slot, step.Out);
            r = step.Out ? OpenOutput(step.Name, *step.Out) : OpenOutputFile(step.Name, false);
        }
        if (r < 0) forget();
        return r;
    } catch (...) {
        forget();
        throw;
    }
}

bool TFFmpeg::OpenInput(const std::string& AFileName, const TInputOptions* AOptions, int ASlot) {
    if (AOptions) {
        ApplyExtOptions(AOptions->ExtOptions, true);  // codec names pick this input's decoders
        if (!AOptions->ForceFormat.empty()) SetExtOption("f", AOptions->ForceFormat);
        if (AOptions->TimeStart != kNoTime) FOpt.Timing.start_time = AOptions->TimeStart;
        if (AOptions->ProgramID >= 0) FOpt.Maps.opt_programid = AOptions->ProgramID;
    }
    if (!OpenInputFile(AFileName)) return false;
    Decoder(ASlot)->SetFileHandle(InputFile(ASlot));
    return true;
}

void TFFmpeg::ApplyOutputFields(const TOutputOptions& O) {
    // Generic settings from fields: no low-rate warning, and a refusal stays silent.
    auto generic = [this](const char* AName, int AValue) {
        if (AValue > 0) SetAVOption(AName, std::to_string(AValue));
    };
    if (!O.ForceFormat.empty()) SetExtOption("f", O.ForceFormat);
    generic("packetsize", O.PacketSize);
    generic("muxrate", O.MuxRate);
    if (O.MuxDelay > 0) FOpt.Timing.mux_max_delay = O.MuxDelay;
    if (O.MuxPreload > 0) FOpt.Timing.mux_preload = O.MuxPreload;
    if (O.DisableAudio) FOpt.Audio.disable = true;
    if (O.AudioVolume >= 0) FOpt.Audio.volume = O.AudioVolume;
    if (O.AudioChannels > 0) FOpt.Audio.channels = O.AudioChannels;
    if (O.AudioSampleRate > 0) FOpt.Audio.sample_rate = O.AudioSampleRate;
    if (O.TargetType == ttIgnore) generic("ab", O.AudioBitrate);
    generic("abt", O.AudioBitRateTolerance);
    FOpt.Audio.language = O.AudioLanguage;
    FOpt.Audio.sync_method = O.AudioSyncMethod;
    if (!O.AudioTag.empty()) SetExtOption("atag", O.AudioTag);
    if (O.DisableVideo) FOpt.Video.disable = true;
    if (!O.FrameRate.empty()) SetExtOption("r", O.FrameRate);
    if (!O.FrameAspectRatio.empty()) SetExtOption("aspect", O.FrameAspectRatio);
    generic("g", O.GroupPictureSize);
    if (O.TargetType == ttIgnore) generic("vb", O.VideoBitrate);
    generic("maxrate", O.VideoMaxRate);
    generic("minrate", O.VideoMinRate);
    generic("bt", O.VideoBitRateTolerance);
    generic("bufsize", O.VideoBufSize);
    FOpt.Video.sync_method = O.VideoSyncMethod;
    if (!O.VideoTag.empty()) SetExtOption("vtag", O.VideoTag);
    FOpt.Video.language = O.VideoLanguage;
    if (O.DisableSubtitle) FOpt.Subtitle.disable = true;
    FOpt.Subtitle.language = O.SubtitleLanguage;
    FOpt.Timing.input_sync = O.InputSync;
    if (O.CopyTimestamp) FOpt.Timing.copy_ts = true;
    if (O.TimeStart != kNoTime) FOpt.Timing.start_time = O.TimeStart;
    if (O.TimeLength != kNoTime) {
        FOpt.Timing.recording_time = O.TimeLength;
        FMux.total_duration = O.TimeLength;
    }
    if (O.Info.TimeStamp >= 0) FOpt.Timing.recording_timestamp = TimeStampToUnix(O.Info.TimeStamp);
    const TStreamInfo& info = O.Info;
    if (info.Year > 0) ff::av_dict_set_int(&FOpt.metadata, "year", info.Year, 0);
    if (info.Track > 0) ff::av_dict_set_int(&FOpt.metadata, "track", info.Track, 0);
    for (const auto& [key, text] : {std::pair<const char*, const std::string&>{"title", info.Title},
                                    {"author", info.Author},
                                    {"copyright", info.Copyright},
                                    {"comment", info.Comment},
                                    {"album", info.Album},
                                    {"genre", info.Genre}})
        if (!text.empty()) ff::av_dict_set(&FOpt.metadata, key, text.c_str(), 0);
}

int TFFmpeg::OpenOutput(const std::string& AFileName, const TOutputOptions& O) {

    // The defaults of the first streams, and the queue of codec, preset, size and
    // filter lines that the extra streams take in text order.
    std::map<std::string, std::string> defaults;
    for (const auto& [name, value] : {std::pair<const char*, const std::string&>{"acodec", O.AudioCodec},
                                      {"vcodec", O.VideoCodec},
                                      {"scodec", O.SubtitleCodec},
                                      {"apre", O.AudioPreset},
                                      {"vpre", O.VideoPreset},
                                      {"spre", O.SubtitlePreset},
                                      {"s", O.FrameSize},
                                      {"vf", O.VideoFilters}})
        if (!value.empty()) defaults[name] = value;
    static const std::set<std::string> queued = {"acodec", "vcodec", "scodec", "apre", "vpre",
                                                 "spre",   "s",      "vfilters", "vf"};
    std::vector<std::pair<std::string, std::string>> queue;
    for (const auto& [name, value] : OptionLines(O.ExtOptions)) {
        std::string lower = LowerCase(name);
        if (value.empty() || !queued.count(lower)) continue;
        if (lower == "vfilters") lower = "vf";
        defaults.emplace(lower, value);  // keeps an existing default
        queue.emplace_back(lower, value);
    }
    auto defaultOf = [&defaults](const std::string& AName) {
        const auto it = defaults.find(AName);
        return it == defaults.end() ? std::string() : it->second;
    };

    if (O.TargetType != ttIgnore) {
        const char* type = O.TargetType == ttVCD ? "vcd" : O.TargetType == ttSVCD ? "svcd" : "dvd";
        const TNorm norm = O.NormType == ntPAL ? nmPAL : O.NormType == ntNTSC ? nmNTSC : nmAuto;
        ApplyTarget(type, norm, O.NormDefault == ntPAL ? nmPAL : nmNTSC);
    }
    for (const char* name : {"acodec", "vcodec", "scodec", "apre", "vpre", "spre"}) SetExtOption(name, defaultOf(name));
    ApplyExtOptions(O.ExtOptions, false);
    ApplyOutputFields(O);
    SetExtOption("s", defaultOf("s"));
    SetExtOption("vf", defaultOf("vf"));

    if (O.AudioHook) FOnAudioHook = FAudioHookRelay;
    if (O.VideoInputHook) FVideoHooks.OnInput = FInputVideoHookRelay;
    if (O.VideoOutputHook) FVideoHooks.OnOutput = FOutputVideoHookRelay;
    try {
        FVideoHooks.SetBitsPixel(O.VideoHookBitsPixel);
    } catch (const std::invalid_argument&) {
        FVideoHooks.SetBitsPixel(24);  // as a malformed value reads
    }

    const int r = OpenOutputFile(AFileName, O.Join);
    if (r < 0) return r;

    // The extra streams, each with the next queued settings of its kind.
    auto take = [&](const std::string& AName) {
        for (auto it = queue.begin(); it != queue.end(); ++it)
            if (it->first == AName) {
                const std::string value = it->second;
                queue.erase(it);
                return SetExtOption(AName, value);
            }
        SetExtOption(AName, defaultOf(AName));
    };
    for (const auto& [name, value] : OptionLines(O.ExtOptions)) {
        const std::string lower = LowerCase(name);
        if (lower == "newaudio") {
            take("acodec"), take("apre");
        } else if (lower == "newvideo") {
            take("vcodec"), take("vpre"), take("s"), take("vf");
        } else if (lower == "newsubtitle") {
            take("scodec"), take("spre");
        } else {
            continue;
        }
        SetExtOption(lower, value);
    }
    if (O.Join) SetupJoin();
    return r;
}

void TFFmpeg::Sleep() {
    if (Converting() || FDemux.nb_files == 0) return;
    // Only regular files can be opened again as they were: a pipe or a device has given
    // what was read, and a stream from elsewhere would be fetched twice.
    for (const TStep& step : FSteps) {
        struct stat st;
        if (step.Input && (::stat(step.Name.c_str(), &st) != 0 || !S_ISREG(st.st_mode))) return;
    }
    const int inputs = FDemux.nb_files, outputs = FMux.nb_files;
    CloseAll();  // every file handle, context and encoder goes
    for (auto& d : FDecoders) d.reset();
    FOpt.generic.Release();  // the option defaults' contexts (the scaler's the largest)
    ReleaseFileTables();
    KeepStepsAfresh();
    FDemux.dormant = inputs;
    FMux.dormant = outputs;
}

// The steps and records were made while files were open, so they lie above what opening
// took. Copied now, they take the room the closed files left, and the originals go, so
// thousands of sleeping tasks leave no holes in memory between them.
void TFFmpeg::KeepStepsAfresh() {
    std::vector<TStep> steps;
    steps.reserve(FSteps.size());
    int input = 0, output = 0;
    for (const TStep& step : FSteps) {
        TStep& copy = steps.emplace_back(TStep{step.Input, step.Name, nullptr, nullptr});
        if (step.Input) {
            if (step.In) copy.In = std::make_shared<const TInputOptions>(*step.In);
            Store(FInputOptions, input++, copy.In);
        } else {
            if (step.Out) copy.Out = std::make_shared<const TOutputOptions>(*step.Out);
            Store(FOutputOptions, output++, copy.Out);
        }
    }
    FSteps.swap(steps);
}

void TFFmpeg::Reopen() {
    if (FDemux.dormant == 0 && FMux.dormant == 0) return;
    std::vector<TStep> steps = std::move(FSteps);
    FSteps.clear();
    FDemux.dormant = FMux.dormant = 0;
    // The options as they were when the first file was given: what the files and
    // records set then is set again, in the same order (an output's "no video" must not
    // reach the input opened before it). The encoder's own setting stays.
    const int verbose = FOpt.Diag.verbose;
    ResetDefaults();
    FOpt.Diag.verbose = verbose;
    for (TStep& step : steps) {
        const bool ok = OpenStep(std::move(step)) >= 0;
        if (!ok && FRun.broken) return;  // stopped while opening: the run ends as stopped
        if (!ok) throw FFmpegException(LastErrMsg());
    }
}

void TFFmpeg::ShrinkAfterRun() {
    TCustomFFmpeg::ShrinkAfterRun();
    std::vector<TStep>().swap(FSteps);
    for (auto& record : FInputOptions) record.reset();
    for (auto& record : FOutputOptions) record.reset();
}

bool TFFmpeg::Wake() {
    try {
        Reopen();
        return FDemux.nb_files > 0;
    } catch (const std::exception& e) {
        SetLastErrMsg(e.what());
        return false;
    }
}

}  // namespace vt
