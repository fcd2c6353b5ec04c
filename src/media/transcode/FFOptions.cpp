/*
 * Keeps library options set by name and later copies them onto real codec and format contexts.
 * Init allocates a default codec context for each media type 0..4, plus a format context and a
 * scaler context. Set writes each option into whichever of these knows it and records the name,
 * keeping the value text only for codec or muxer private options. ApplyToCodec and ApplyToFormat
 * then copy the recorded options from the defaults onto a given context. Rejected options are
 * logged and kept both in the object and as a process-wide last message.
 */
#include "media/transcode/FFOptions.h"

#include <mutex>

#include "media/base/FFEntryPoints.h"
#include "media/base/FFLog.h"
#include "media/base/FFUtils.h"

namespace vt {

namespace {

std::mutex gErrorLock;  // guards gLastOptionError
std::string gLastOptionError;

void SetLastOptionError(const std::string& AText) {
    std::lock_guard<std::mutex> g(gErrorLock);
    gLastOptionError = AText;
}

// A null object finds nothing; AFlags selects options carrying those option flags.
const AVOption* FindOption(void* AObject, const char* AName, int AFlags) {
    return AObject ? ff::av_opt_find(AObject, AName, nullptr, AFlags, 0) : nullptr;
}

// Whether some codec's or muxer's private class has the option; those are kept with
// their value and set on the private object of a matching context later.
bool IsPrivateOption(const char* AName) {
    // Scans every registered codec and then every muxer; it is reached only when no default
    // context knows the name.
    void* it = nullptr;
    while (const AVCodec* c = ff::av_codec_iterate(&it))
        if (c->priv_class && ff::av_opt_find(const_cast<AVClass**>(&c->priv_class), AName, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ)) return true;
    it = nullptr;
    while (const AVOutputFormat* f = ff::av_muxer_iterate(&it))
        if (f->priv_class && ff::av_opt_find(const_cast<AVClass**>(&f->priv_class), AName, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ)) return true;
    return false;
}

}  // namespace

// Logs at error level, then stores the message on this object and as the global last error.
void TFFOptions::Refuse(const std::string& AText) {
    ff::av_log(nullptr, AV_LOG_ERROR, "%s\n", AText.c_str());
    FLastError = AText;
    SetLastOptionError(AText);
}

std::string LastOptionErrorMsg() {
    std::lock_guard<std::mutex> g(gErrorLock);
    return gLastOptionError;
}

// Types other than video, audio and subtitle carry no flag.
int MediaTypeOptionFlag(int AMediaType) {
    switch (AMediaType) {
        case AVMEDIA_TYPE_VIDEO: return optVideo;
        case AVMEDIA_TYPE_AUDIO: return optAudio;
        case AVMEDIA_TYPE_SUBTITLE: return optSubtitle;
        default: return 0;
    }
}

void TFFOptions::Init(int AScalerFlags) {
    // Release runs first, so a second Init frees the earlier contexts and forgets every recorded
    // option.
    Release();
    for (int t = 0; t < 5; ++t) {
        avcodec_opts[t] = ff::avcodec_alloc_context3(nullptr);
        // Each context's codec_type is its index, which lets CodecDefaults map a media type to its
        // defaults; a failed allocation leaves nullptr.
        if (avcodec_opts[t]) avcodec_opts[t]->codec_type = static_cast<AVMediaType>(t);
    }
    avformat_opts = ff::avformat_alloc_context();
    sws_opts = ff::sws_alloc_context();
    if (sws_opts) {
        for (const char* n : {"srcw", "srch", "dstw", "dsth"}) ff::av_opt_set_int(sws_opts, n, 16, 0);
        ff::av_opt_set_int(sws_opts, "sws_flags", AScalerFlags, 0);
    }
}

void TFFOptions::Release() {
    for (AVCodecContext*& c : avcodec_opts)
        if (c) ff::avcodec_free_context(&c);
    if (avformat_opts) ff::avformat_free_context(avformat_opts);
    avformat_opts = nullptr;
    if (sws_opts) ff::sws_freeContext(sws_opts);
    sws_opts = nullptr;
    opt_names.clear();
    opt_values.clear();
    opt_name_count = 0;
}

AVCodecContext* TFFOptions::CodecDefaults(int AMediaType) const {
    // A type outside 0..4 gives null, and ApplyToCodec then does nothing.
    return AMediaType >= 0 && AMediaType < 5 ? avcodec_opts[AMediaType] : nullptr;
}

bool TFFOptions::Set(const std::string& AName, const std::string& AValue) {
    std::string trimmed = AName;
    trimmed.erase(0, trimmed.find_first_not_of(" \t\r\n"));
    // A blank name, or a call before Init, fails without an error message.
    if (trimmed.empty() || !avcodec_opts[0]) return false;
    const char* name = AName.c_str();
    const char* value = AValue.c_str();

    // The media types in library order, each with the flag its options carry (0: any).
    static const int typeFlags[5] = {optVideo, optAudio, 0, optSubtitle, 0};
    const AVOption* found = nullptr;
    bool failed = false;
    for (int t = 0; t < 5 && !failed; ++t) {
        if (const AVOption* o = FindOption(avcodec_opts[0], name, typeFlags[t])) {
            failed = ff::av_opt_set(avcodec_opts[t], name, value, 0) < 0;
            found = o;
        }
    }
    // The format context, then the scaler, are tried only while no codec context has taken the
    // name.
    for (void* obj : {static_cast<void*>(avformat_opts), static_cast<void*>(sws_opts)}) {
        if (found || failed) break;
        if ((found = FindOption(obj, name, 0))) failed = ff::av_opt_set(obj, name, value, 0) < 0;
    }
    // "ab", "vb" and their kind: the option without its media letter, on that type only.
    if (!found && !failed && AName.size() > 1) {
        const int type = AName[0] == 'a' ? AVMEDIA_TYPE_AUDIO
                         : AName[0] == 'v' ? AVMEDIA_TYPE_VIDEO
                         : AName[0] == 's' ? AVMEDIA_TYPE_SUBTITLE
                                           : -1;
        if (type >= 0 && (found = FindOption(avcodec_opts[type], name + 1, 0)))
            failed = ff::av_opt_set(avcodec_opts[type], name + 1, value, 0) < 0;
    }

    // A known name whose value any context rejected is refused as an invalid value.
    if (found && failed) {
        const std::string msg = StrFormat("Invalid value \"%s\" for option \"%s\"", value, name);
        Refuse(msg);
        return false;
    }
    // For a public option only its library name is kept, with an empty value, because Apply reads
    // the value back from the defaults; a private option keeps the name and value text as given.
    if (found) {
        opt_names.emplace_back(found->name);
        opt_values.emplace_back();
    } else if (IsPrivateOption(name)) {
        opt_names.emplace_back(AName);
        opt_values.emplace_back(AValue);
    } else {
        const std::string msg = StrFormat("Unrecognized option \"%s\"", name);
        Refuse(msg);
        return false;
    }
    ++opt_name_count;
    // A nonzero debug field on the type-0 codec defaults or on the format defaults raises the
    // default logger to debug level.
    if (avcodec_opts[0]->debug || (avformat_opts && avformat_opts->debug)) DefaultLogger()->SetLogLevel(llDebug);
    return true;
}

void TFFOptions::Apply(void* AContext, void* ADefaults, void* APrivate, int AFlags) const {
    for (size_t i = 0; i < opt_names.size(); ++i) {
        const char* name = opt_names[i].c_str();
        if (const AVOption* o = FindOption(ADefaults, name, 0)) {
            // The option must carry every flag in AFlags; with AFlags 0 every option passes.
            if ((o->flags & AFlags) != AFlags) continue;
            uint8_t* text = nullptr;
            // av_opt_get allocates the text, and av_free releases it even when the get failed and
            // left it null.
            if (ff::av_opt_get(ADefaults, name, 0, &text) >= 0 && text) ff::av_opt_set(AContext, name, reinterpret_cast<char*>(text), 0);
            ff::av_free(text);
        } else if (APrivate && FindOption(APrivate, name, 0)) {
            ff::av_opt_set(APrivate, name, opt_values[i].c_str(), 0);
        }
    }
}

void TFFOptions::ApplyToCodec(AVCodecContext* AContext, int AFlags) const {
    if (!AContext) return;
    AVCodecContext* defaults = CodecDefaults(AContext->codec_type);
    if (!defaults) return;
    // Private options reach only a codec with a private class; any other codec context ignores
    // them.
    void* priv = AContext->codec && AContext->codec->priv_class ? AContext->priv_data : nullptr;
    Apply(AContext, defaults, priv, AFlags);
}

void TFFOptions::ApplyToFormat(AVFormatContext* AContext, int AFlags) const {
    if (!AContext || !avformat_opts) return;
    // Only an output format's private class is used, so a context without oformat gets no private
    // options.
    void* priv = AContext->oformat && AContext->oformat->priv_class ? AContext->priv_data : nullptr;
    Apply(AContext, avformat_opts, priv, AFlags);
}

}  // namespace vt
