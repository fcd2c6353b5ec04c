/*
 * Input and Output turn a frame into their side's bitmap with that side's own converter, hand it
 * to the handler, and write the bitmap back unless the handler declines. A failed conversion or a
 * stop request clears that handler for the rest of the run. Post limits previews by picture time,
 * converts the frame with a third converter, and then either fires the bitmap event or has the
 * previewer paint it. The post-hook set and the time of the last preview are shared with other
 * threads through PostHookLock.
 */
#include "media/transcode/VideoHooks.h"

#include <exception>

#include "media/base/FFEntryPoints.h"
#include "media/base/FFLog.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace vt {

// A function-local static, so every TVideoHooks in the process shares this one mutex, made on the
// first call.
std::mutex& PostHookLock() {
    static std::mutex lock;
    return lock;
}

void TVideoHooks::SetBitsPixel(int ABitsPixel) {
    FInput.SetBitsPixel(ABitsPixel);
    FOutput.SetBitsPixel(ABitsPixel);
}

void TVideoHooks::SetPostHooks(int AHooks) {
    std::lock_guard<std::mutex> g(PostHookLock());
    // Bits other than phPreview and phBitmap are dropped.
    FPostHooks = AHooks & (phPreview | phBitmap);
}

int TVideoHooks::PostHooks() const {
    std::lock_guard<std::mutex> g(PostHookLock());
    return FPostHooks;
}

void TVideoHooks::DropPostHook(int AHook) {
    std::lock_guard<std::mutex> g(PostHookLock());
    FPostHooks &= ~AHook;
}

void TVideoHooks::Restart() {
    std::lock_guard<std::mutex> g(PostHookLock());
    FPreviewLast = INT64_MIN;
}

void TVideoHooks::Input(TCustomFFmpeg* ASender, AVFrame* AFrame, int AFrameNumber, int64_t APTS) {
    if (OnInput) Call(OnInput, FInput, FInputBitmap, ASender, AFrame, AFrameNumber, APTS);
}

void TVideoHooks::Output(TCustomFFmpeg* ASender, AVFrame* AFrame, int AFrameNumber, int64_t APTS) {
    if (OnOutput) Call(OnOutput, FOutput, FOutputBitmap, ASender, AFrame, AFrameNumber, APTS);
}

void TVideoHooks::Call(TVideoHookEvent& AHook, TFormatConverter& AConverter, TBitmap& ABitmap,
                       TCustomFFmpeg* ASender, AVFrame* AFrame, int AFrameNumber, int64_t APTS) {
    const auto format = static_cast<AVPixelFormat>(AFrame->format);
    if (!AConverter.PictureToBitmap(AFrame->data, AFrame->linesize, format, AFrame->width, AFrame->height,
                                    ABitmap)) {
        FFLogText(nullptr, llError, AConverter.LastErrMsg());
        AHook = nullptr;  // a picture it cannot see: the hook is done for this run
        return;
    }
    bool update = true, stop = false;
    try {
        AHook(ASender, ABitmap, AFrameNumber, APTS, update, stop);
    } catch (const std::exception& e) {
        FFLogText(nullptr, llError, std::string("Error occurs VideoHook event: ") + e.what());
        // A handler that threw keeps its hook, but its bitmap is not written back.
        update = false;
    }
    if (update) {
        // A picture a decoder still refers to is copied before it is written.
        if (ff::av_frame_make_writable(AFrame) < 0 ||
            !AConverter.BitmapToPicture(ABitmap, AFrame->data, AFrame->linesize, format, AFrame->width,
                                        AFrame->height)) {
            FFLogText(nullptr, llError,
                      AConverter.LastErrMsg().empty() ? "the hook's picture could not be written back"
                                                      : AConverter.LastErrMsg());
            // A picture that cannot be written back ends the hook, just as a stop request does.
            stop = true;
        }
    }
    if (stop) AHook = nullptr;
}

void TVideoHooks::Post(TCustomFFmpeg* ASender, const AVFrame* AFrame, int AFrameNumber, int64_t APTS) {
    int hooks;
    {
        std::lock_guard<std::mutex> g(PostHookLock());
        hooks = FPostHooks;
        // Nothing to do when no set post hook has a handler or previewer to call.
        if (!(hooks & phBitmap && OnPreviewBitmap) && !(hooks & phPreview && Previewer)) return;
        // At most one preview per interval of picture time (a time going back, as after
        // a joint, starts the count again).
        if (FPreviewLast != INT64_MIN && APTS >= FPreviewLast && APTS - FPreviewLast < PreviewInterval) return;
        FPreviewLast = APTS;
    }
    // When both post hooks are set and the event exists, only the bitmap event runs.
    const int hook = hooks & phBitmap && OnPreviewBitmap ? phBitmap : phPreview;
    const TBitmap* bitmap = FPreview.PictureToDIB(AFrame->data, AFrame->linesize,
                                                  static_cast<AVPixelFormat>(AFrame->format), AFrame->width,
                                                  AFrame->height);
    if (!bitmap) {
        FFLogText(nullptr, llError, FPreview.LastErrMsg());
        // Called after the guard's scope has ended, since DropPostHook takes the non-recursive
        // lock itself.
        DropPostHook(hook);
        return;
    }
    if (hook == phBitmap)
        OnPreviewBitmap(ASender, *bitmap, AFrameNumber, APTS);
    else if (!Previewer->PaintFrame(*bitmap, AFrameNumber, APTS))
        DropPostHook(phPreview);  // the user closed the preview
}

}  // namespace vt
