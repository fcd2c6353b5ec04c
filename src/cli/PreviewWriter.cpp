/*
 * Writes preview pictures on a thread of their own. Add copies each picture into a deque bounded
 * by FCapacity under FLock, and Loop takes them off and calls FWrite with the lock released.
 * Finish sets FFinishing, wakes Loop and joins it; Loop drains the queue before it ends and then
 * notes the drops. WritePreviews routes an encoder's preview bitmaps into Add. PreviewPngWriter
 * turns 24-bit bitmaps into PNG through one TQuickPng and commits each file through TOutputFile.
 */
#include "cli/PreviewWriter.h"

#include <memory>
#include <sys/resource.h>
#include <utility>

#include "cli/CliSupport.h"
#include "cli/QuickPng.h"
#include "media/base/FFUtils.h"
#include "media/base/Threads.h"

namespace vt::cli {

// A capacity of 0 becomes 1, so Add always keeps at least the newest picture.
TPreviewWriter::TPreviewWriter(TNote ANote, size_t ACapacity, TWrite AWrite)
    : FNote(std::move(ANote)),
      FCapacity(ACapacity < 1 ? 1 : ACapacity),
      FWrite(AWrite ? std::move(AWrite) : PreviewPngWriter()),
      FThread([this] { Loop(); }) {}

TPreviewWriter::~TPreviewWriter() { Finish(); }

void TPreviewWriter::Add(const TBitmap& ABitmap, std::string APath) {
    // Copied before the lock is taken: the writing thread is never held up by a copy.
    TPicture picture{ABitmap, std::move(APath)};
    // Declared before the lock guard, so it is destroyed after the guard has released FLock.
    TPicture dropped;
    {
        std::lock_guard<std::mutex> g(FLock);
        // Pictures arriving once Finish has begun are neither queued nor counted.
        if (FFinishing) return;
        ++FAdded;
        if (FQueue.size() >= FCapacity) {
            dropped = std::move(FQueue.front());  // freed outside the lock
            FQueue.pop_front();
            ++FDropped;
        }
        FQueue.push_back(std::move(picture));
    }
    FWake.notify_one();
}

void TPreviewWriter::Loop() {
    // Below the conversion's threads: on a busy machine the previews give way (and are
    // dropped), not the conversion. Linux takes a thread's id for a process's here.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(CurrentThreadID()), 10);
    std::unique_lock<std::mutex> g(FLock);
    for (;;) {
        FWake.wait(g, [this] { return !FQueue.empty() || FFinishing; });
        // The wait returns with an empty queue only when finishing, so every queued picture is
        // written before the thread ends.
        if (FQueue.empty()) break;  // finishing, and everything is written
        TPicture picture = std::move(FQueue.front());
        FQueue.pop_front();
        g.unlock();
        std::string error;
        if (!FWrite(picture.Bitmap, picture.Path, error) && FNote) FNote(error);
        g.lock();
        // Counted whether FWrite succeeded or failed.
        ++FWritten;
    }
    // The counts are copied under the lock so that FNote runs unlocked.
    const size_t dropped = FDropped, added = FAdded;
    g.unlock();
    if (dropped > 0 && FNote)
        FNote(StrFormat("%zu of %zu preview pictures dropped: the PNG writer fell behind", dropped, added));
}

void TPreviewWriter::Finish() {
    {
        std::lock_guard<std::mutex> g(FLock);
        // Later calls, including the destructor's, return without joining.
        if (FFinishing) return;
        FFinishing = true;
    }
    FWake.notify_one();
    FThread.join();
}

size_t TPreviewWriter::Written() const {
    std::lock_guard<std::mutex> g(FLock);
    return FWritten;
}

size_t TPreviewWriter::Dropped() const {
    std::lock_guard<std::mutex> g(FLock);
    return FDropped;
}

void WritePreviews(TCustomEncoder& AEncoder, TPreviewWriter& AWriter,
                   std::function<std::string(const TPreviewInfo& AInfo)> APath) {
    AEncoder.SetOnPreviewBitmap([&AWriter, APath = std::move(APath)](TCustomEncoder*, const TPreviewInfo& AInfo) {
        AWriter.Add(*AInfo.Bitmap, APath(AInfo));
    });
    AEncoder.SetPreviewBitmap(true);
}

TPreviewWriter::TWrite PreviewPngWriter() {
    auto encoder = std::make_shared<TQuickPng>();
    return [encoder](const TBitmap& ABitmap, const std::string& APath, std::string& AError) {
        // Only 24-bit bitmaps with at least Stride * Height bytes are encoded. For example,
        // 320x240 with stride 960 needs 230400 bytes. Any other bitmap gets an empty view and the
        // error below.
        const std::string_view png =
            ABitmap.BitsPixel == 24 && ABitmap.Pixels.size() >= static_cast<size_t>(ABitmap.Stride) * ABitmap.Height
                ? encoder->Encode(ABitmap.Pixels.data(), ABitmap.Width, ABitmap.Height, ABitmap.Stride)
                : std::string_view();
        if (png.empty()) {
            AError = StrFormat("%s: a %dx%d picture of %d bits a pixel cannot be written as PNG", APath.c_str(),
                               ABitmap.Width, ABitmap.Height, ABitmap.BitsPixel);
            return false;
        }
        TOutputFile out;
        // Stops at the first failing step with its reason in AError. Commit comes only after the
        // whole PNG is written.
        return out.Open(APath, AError) && out.Write(png.data(), png.size(), AError) && out.Commit(AError);
    };
}

}  // namespace vt::cli
