// The transcoder's picture hooks: the input hook sees each decoded picture, the output
// hook each picture before it is encoded, both as bitmaps they may change; the post
// hooks show an output picture now and then, as a bitmap event (phBitmap) or painted by
// a previewer (phPreview).
//
// Threads: the hooks run on the conversion thread. The post-hook set may be changed from
// any thread while a run reads it: it is guarded by the process-wide PostHookLock, and so
// is the previewer's time of its last picture. The handlers, the previewer and the
// interval are set before the run starts.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "media/probe/FormatConverter.h"
#include "media/transcode/Previewer.h"

struct AVFrame;

namespace vt {

class TCustomFFmpeg;

// The post hooks, as bits of a set.
enum TPostHook { phPreview = 1, phBitmap = 2 };

std::mutex& PostHookLock();

// A picture as a bitmap for a hook: with AUpdate left true the bitmap goes back into the
// picture; AStopHook set ends the calls to this hook for the rest of the run.
using TVideoHookEvent = std::function<void(TCustomFFmpeg* Sender, TBitmap& ABitmap, int AFrameNumber, int64_t APTS,
                                           bool& AUpdate, bool& AStopHook)>;
using TPreviewBitmapEvent =
    std::function<void(TCustomFFmpeg* Sender, const TBitmap& ABitmap, int AFrameNumber, int64_t APTS)>;

class TVideoHooks {
public:
    TVideoHookEvent OnInput;
    TVideoHookEvent OnOutput;
    TPreviewBitmapEvent OnPreviewBitmap;
    TPreviewer* Previewer = nullptr;  // not owned; painted when phPreview is set
    int64_t PreviewInterval = 100000;  // µs of pictures between two previews

    // Bits per pixel of the hooks' bitmaps (both sides); std::invalid_argument outside
    // 8, 15, 16, 24, 32.
    void SetBitsPixel(int ABitsPixel);
    int BitsPixel() const { return FInput.BitsPixel(); }
    void SetPostHooks(int AHooks);
    int PostHooks() const;
    // Whether the pictures must be decoded for what is set.
    bool NeedPictures() const { return OnInput || OnOutput || PostHooks() != 0; }

    // On the conversion thread, for a picture that may be written (the frame's buffers
    // are made writable when a hook is to change them).
    void Input(TCustomFFmpeg* ASender, AVFrame* AFrame, int AFrameNumber, int64_t APTS);
    void Output(TCustomFFmpeg* ASender, AVFrame* AFrame, int AFrameNumber, int64_t APTS);
    void Post(TCustomFFmpeg* ASender, const AVFrame* AFrame, int AFrameNumber, int64_t APTS);
    // A new run: the first picture is previewed again.
    void Restart();

private:
    void Call(TVideoHookEvent& AHook, TFormatConverter& AConverter, TBitmap& ABitmap, TCustomFFmpeg* ASender,
              AVFrame* AFrame, int AFrameNumber, int64_t APTS);
    void DropPostHook(int AHook);

    TFormatConverter FInput, FOutput, FPreview;
    TBitmap FInputBitmap, FOutputBitmap;  // reused from picture to picture
    int FPostHooks = 0;                   // PostHookLock
    int64_t FPreviewLast = INT64_MIN;     // PostHookLock: the time of the last preview
};

}  // namespace vt
