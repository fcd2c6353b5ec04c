// Where the packets of two encoders of one audio stream may meet, codec by codec, so
// that the joined stream decodes without a seam and stays valid.
//
// - FLAC frames stand alone: chunks meet at their edges; the frames are numbered again
//   and STREAMINFO is made for the whole (frame sizes, length, MD5 of every sample).
// - Opus and Vorbis overlap their blocks: the next chunk's encoder starts earlier
//   (pre-roll) and its packets before the joint are dropped. The joint is a boundary
//   both encoders have, where they chose the same block or window types on both sides.
// - MP3 as those, and a frame may read the bit reservoir in the frames before it: the
//   bytes the next chunk's first frame reads are moved into the unused end of the
//   previous chunk's frames, which must have room for them.
//
// Everything here runs on the run's thread, on packets no other thread holds.
#pragma once

#include <cstdint>
#include <vector>

#include "media/base/FFEntryPoints.h"

namespace vt {

struct TJointRules {
    AVCodecID codec = AV_CODEC_ID_NONE;
    bool independent = false;  // frames stand alone: no pre-roll, joints at the chunks' edges
    bool reservoir = false;    // MP3's bit reservoir
    int64_t preroll = 0;       // samples encoded before a chunk, their packets dropped
    int64_t overlap = 0;       // samples encoded past a chunk, where the joint is looked for
    // Chunks start on multiples of this (with the encoder's frame size), so every
    // chunk's encoder places its blocks where the others do (Vorbis: the long block).
    int64_t grid = 1;
};

// The rules for an opened encoder; false when its packets are not joined.
bool JointRulesFor(const AVCodecContext* AEnc, TJointRules& ARules);

// What must agree on both sides of a joint: the block or window types a packet uses
// and its length. -1 when it cannot be read.
int64_t PacketSignature(AVCodecID ACodec, const AVPacket* APacket);

// MP3 frames: the bytes of a frame's main data area, and how far back it starts.
struct TMp3Frame {
    int side_end = 0;         // header, check word and side information
    int main_data_begin = 0;  // bytes of main data taken from the frames before
    int64_t blocks = 0;       // block types of every granule and channel
};
bool ParseMp3Frame(const uint8_t* AData, int ASize, TMp3Frame& AFrame);

// The joint of two MP3 streams before ANextFirst (the next stream's first kept frame):
// copies the reservoir bytes that frame reads from its own stream's earlier frames
// (ANextBefore, in order) into the unused end of the frames kept before the joint
// (AKept, in order, made writable here). ARoom is how many bytes at that end are
// unused (the main_data_begin of the kept stream's own frame at the joint). False when
// the bytes do not fit or a frame cannot be read.
bool MoveReservoir(const std::vector<AVPacket*>& AKept, int ARoom, const std::vector<AVPacket*>& ANextBefore,
                   const AVPacket* ANextFirst);

// FLAC: numbers the frames of the joined stream in order and gathers what STREAMINFO
// says of the whole.
class TFlacJoint {
public:
    void Begin(const AVCodecContext* AEnc);
    // The samples of the stream, in order (the encoder's interleaved input).
    void AddSamples(const AVFrame* AFrame);
    // A frame of the joined stream, in order: its number (or first sample) set.
    void Renumber(AVPacket* APacket);
    // The end's STREAMINFO (the last encoder's, in the flush packet's side data) made
    // the whole stream's.
    void FinishStreamInfo(AVPacket* APacket);
    ~TFlacJoint();

private:
    struct AVMD5* FMd5 = nullptr;
    int FBits = 16;
    int64_t FFrames = 0, FSamples = 0;
    int FMinFrame = 0, FMaxFrame = 0;
    std::vector<uint8_t> FMd5Buffer;  // 24-bit samples packed as the format hashes them
    std::vector<uint8_t> FFrame;      // a renumbered frame, reused
};

}  // namespace vt
