// Preview pictures written as PNG files by a thread of their own: whoever hands a picture
// over copies it into a small queue and goes on, so a conversion never waits for the
// compression. When the writer falls behind, the oldest waiting picture gives way to the
// new one; the count of pictures dropped is reported when the writer finishes.
//
// Threads: Add runs on any thread (the encoder's preview handler: the main thread under
// the encoder's main-thread trigger, else a conversion thread). The writing thread takes
// pictures off the queue and writes them with no lock held. FLock guards the queue, the
// counts and FFinishing; FWake wakes the writing thread (a picture came, or Finish). The
// owner's thread calls Finish, which joins the writing thread; that thread waits only
// for the queue, never for the owner.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "media/probe/FormatConverter.h"
#include "media/transcode/FFEncode.h"

namespace vt::cli {

class TPreviewWriter {
public:
    // Writes one picture; false with the reason in AError.
    using TWrite = std::function<bool(const TBitmap& ABitmap, const std::string& APath, std::string& AError)>;
    // A line for the user: a picture that could not be written, and at the end the
    // count of pictures dropped. Called on the writing thread.
    using TNote = std::function<void(const std::string& ALine)>;

    // AWrite defaults to PreviewPngWriter().
    explicit TPreviewWriter(TNote ANote, size_t ACapacity = 4, TWrite AWrite = nullptr);
    ~TPreviewWriter();  // Finish
    TPreviewWriter(const TPreviewWriter&) = delete;
    TPreviewWriter& operator=(const TPreviewWriter&) = delete;

    // Queues a copy of the picture for APath and returns; with ACapacity pictures waiting
    // already, the oldest of them is dropped. Ignored once Finish has begun.
    void Add(const TBitmap& ABitmap, std::string APath);
    // Writes what is still queued, then ends the writing thread and notes the pictures
    // dropped, if any. Once only; later calls return at once.
    void Finish();

    size_t Written() const;
    size_t Dropped() const;

private:
    struct TPicture {
        TBitmap Bitmap;
        std::string Path;
    };
    void Loop();  // the writing thread

    const TNote FNote;
    const size_t FCapacity;
    const TWrite FWrite;
    mutable std::mutex FLock;
    std::condition_variable FWake;
    std::deque<TPicture> FQueue;   // FLock
    size_t FAdded = 0;             // FLock
    size_t FWritten = 0;           // FLock: written or failed, taken off the queue
    size_t FDropped = 0;           // FLock
    bool FFinishing = false;       // FLock
    std::thread FThread;           // last: starts once the rest is made
};

// Hands the encoder's preview bitmaps to AWriter as files named by APath. The handler
// copies the picture into the queue and returns: under the main-thread trigger the
// conversion waits only for that copy, never for a PNG. AWriter must outlive the
// encoder's run.
void WritePreviews(TCustomEncoder& AEncoder, TPreviewWriter& AWriter,
                   std::function<std::string(const TPreviewInfo& AInfo)> APath);

// The writer's own way to write a picture: a PNG fast rather than small (one is written
// for every tenth of a second of the video, on a core the conversion may want), through
// one quick encoder kept for every picture. For one thread.
TPreviewWriter::TWrite PreviewPngWriter();

}  // namespace vt::cli
