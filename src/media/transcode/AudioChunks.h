// One audio stream encoded on several cores. The run's thread hands over the encoder's
// input frames in order; they are cut into chunks, each encoded by an encoder of its
// own (opened like the stream's) from a pre-roll before the chunk to an overlap past
// it. The packets come back to the run's thread in order, joined where both encoders
// agree (AudioJoints.h), re-timed, and go to the muxer through the sink.
//
// Threads: Push, Finish, the sink and the destructor run on the run's thread, which
// decodes and writes while helper threads made here encode the chunks: one on the
// task's own core, the others on cores the budget lends. The chunks and their joints do
// not depend on how many cores there are, so neither does the output.
// FLock guards FQueue, each job's done and lent flags, the own core's use, FStopping
// and the helper counts (the budget's lock is taken inside it, never around it); a job's
// samples and packets belong to the thread encoding it until its done flag is set, and
// to the run's thread after. The encoder template is only read once made. Nothing is
// waited for under FLock, and no thread here ever waits for the main thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/base/CoreBudget.h"
#include "media/base/FFOwners.h"
#include "media/transcode/AudioJoints.h"

namespace vt {

// An unopened encoder context with ASource's settings (generic and the encoder's own).
TCodecContextPtr CopyEncoderSettings(const AVCodecContext* ASource, const AVCodec* ACodec);

class TChunkedAudioEncoder {
public:
    // A packet of the joined stream, in order, timed in samples of the stream.
    using TSink = std::function<void(AVPacket* APacket)>;

    // ATemplate: an unopened encoder context set up as the stream's (taken over);
    // AOpened: the stream's own opened encoder, whose set-up headers every chunk's
    // encoder must repeat. Raises FFmpegException when a chunk's encoder cannot be
    // opened like it.
    TChunkedAudioEncoder(AVCodecContext* ATemplate, const AVCodecContext* AOpened, const TJointRules& ARules,
                         std::shared_ptr<TCoreBudget> ABudget, int64_t AChunkSamples, TSink ASink);
    ~TChunkedAudioEncoder();
    TChunkedAudioEncoder(const TChunkedAudioEncoder&) = delete;
    TChunkedAudioEncoder& operator=(const TChunkedAudioEncoder&) = delete;

    // The next encoder frame, at APosition (samples of the stream).
    void Push(const AVFrame* AFrame, int64_t APosition);
    // The end of the stream: the last chunk is encoded to its end and every packet sunk.
    void Finish();

    // For the report: chunks encoded, and how many of them on a borrowed core.
    int Chunks() const { return FChunks; }
    int ChunksLent() const { return FChunksLent; }
    // 1 when two chunks had no joint and one encoder went on alone from there.
    int SerialSwitches() const { return FSerialSwitches; }

private:
    struct TJob;
    using TJobPtr = std::unique_ptr<TJob>;

    TCodecContextPtr OpenInstance() const;
    void Dispatch(bool ALast);
    void Encode(TJob& AJob) const;
    void EncodeRange(TJob& AJob, AVCodecContext* AEnc, const AVFrame* ASamples, int AFrom, int ATo,
                     int64_t APosition) const;
    static void Receive(TJob& AJob, AVCodecContext* AEnc);
    void GoOnWithOneEncoder();
    void SinkWritten();
    void HelperLoop();
    void MuxDone(bool AWaitForOne);
    void Recycle(TJobPtr AJob);
    void EnsureSamples(TJob& AJob, int ACount) const;
    static constexpr size_t kNoJoint = size_t(-1);
    size_t FindJoint(const TJob& APrev, TJob& ANext, size_t& ANextFrom) const;
    void Sink(AVPacket* APacket, bool ALastOfStream);
    int64_t ToStream(int64_t AChunkTime) const;

    TCodecContextPtr FTemplate;
    std::vector<uint8_t> FHeaders;  // the set-up headers (extradata) every encoder gives
    int FFrameSize = 0;
    int FRate = 0;
    TJointRules FRules;
    std::shared_ptr<TCoreBudget> FBudget;
    int64_t FChunk = 0;
    TSink FSink;
    TFlacJoint FFlac;

    // The run's thread: samples not yet given to a chunk, from FBufferFirst on (chunk
    // time: samples counted from the first pushed).
    TAudioFifoPtr FBuffer;
    int64_t FBufferFirst = 0, FPushed = 0;
    int64_t FNextStart = 0;  // the start of the next chunk to cut
    struct TShift {
        int64_t From, By;
    };
    std::vector<TShift> FShifts;  // chunk time to stream time: a gap in the input moves it on
    std::deque<TJobPtr> FInFlight;  // cut, in order, not yet joined
    std::vector<TJobPtr> FSpare;    // jobs done with, their buffers kept
    TJobPtr FPrev;                  // the chunk joined last, its tail not yet written
    size_t FPrevWritten = 0;
    int FChunks = 0, FChunksLent = 0, FSerialSwitches = 0;
    bool FSerial = false;  // one encoder goes on alone (GoOnWithOneEncoder)
    size_t FMaxInFlight = 2;

    std::mutex FLock;
    std::condition_variable FWork, FDone;
    std::deque<TJob*> FQueue;  // waiting for a helper
    std::vector<std::thread> FHelpers;
    int FIdleHelpers = 0;
    bool FOwnCoreBusy = false;  // a helper encodes on the task's own core
    int FFinished = 0;          // chunks encoded so far, for a wait for any of them
    bool FStopping = false;
    std::atomic<bool> FCancel{false};
};

}  // namespace vt
