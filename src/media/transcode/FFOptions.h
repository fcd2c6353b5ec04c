// The generic option layer of a transcoder: any option name the libraries know for a
// codec, a container or the scaler. Accepted values are kept in default contexts (one
// codec context per media type, a format context, a scaler context) and copied onto
// every real context the transcoder opens later.
//
// Threads: one TFFOptions belongs to one transcoder and is used on the thread that
// configures it, then read by its run. LastOptionErrorMsg is process-wide (under its
// own lock): with several transcoders configured at once it is any one's text, so a
// transcoder reports its own refusals from LastError.
#pragma once

#include <string>
#include <vector>

struct AVCodecContext;
struct AVFormatContext;
struct SwsContext;

namespace vt {

// The library's option flags as the contexts' callers pass them.
enum : int {
    optEncoding = 1,
    optDecoding = 2,
    optAudio = 8,
    optVideo = 16,
    optSubtitle = 32,
};

// The media-type flag of AV_OPT_FLAG_*_PARAM for a media type (0 for data and attachment).
int MediaTypeOptionFlag(int AMediaType);

class TFFOptions {
public:
    TFFOptions() = default;
    ~TFFOptions() { Release(); }
    TFFOptions(const TFFOptions&) = delete;
    TFFOptions& operator=(const TFFOptions&) = delete;

    // Frees the default contexts and empties the record, then makes fresh defaults
    // (the scaler's 16x16 to 16x16 with AScalerFlags). Needs the libraries loaded.
    void Init(int AScalerFlags);
    void Release();

    // The generic layer: true when some context took the value (recorded for later
    // contexts); false with LastError (and LastOptionErrorMsg) set otherwise.
    bool Set(const std::string& AName, const std::string& AValue);
    const std::string& LastError() const { return FLastError; }

    // Copies every recorded option that AFlags allows from ADefaults onto AContext;
    // options found only in a private class go to AContext's private object.
    void ApplyToCodec(AVCodecContext* AContext, int AFlags) const;
    void ApplyToFormat(AVFormatContext* AContext, int AFlags) const;

    AVCodecContext* CodecDefaults(int AMediaType) const;

    std::vector<std::string> opt_names;   // accepted names, in order
    std::vector<std::string> opt_values;  // the value for private-class names, else empty
    int opt_name_count = 0;
    AVCodecContext* avcodec_opts[5] = {};  // video, audio, data, subtitle, attachment
    AVFormatContext* avformat_opts = nullptr;
    SwsContext* sws_opts = nullptr;

private:
    void Apply(void* AContext, void* ADefaults, void* APrivate, int AFlags) const;
    void Refuse(const std::string& AText);
    std::string FLastError;
};

// The reason the last generic option was refused (process-wide).
std::string LastOptionErrorMsg();

}  // namespace vt
