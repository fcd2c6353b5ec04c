// Joints of one audio stream's chunks, codec by codec: see AudioJoints.h.
#include "media/transcode/AudioJoints.h"

#include <algorithm>
#include <cstring>

namespace vt {

namespace {

// Reads bits most significant first (MP3 side information).
class TBitReader {
public:
    TBitReader(const uint8_t* AData, int ASize) : FData(AData), FBits(int64_t(ASize) * 8) {}
    uint32_t Read(int ACount) {
        uint32_t v = 0;
        for (int i = 0; i < ACount; ++i, ++FPos) {
            const int bit = FPos < FBits ? (FData[FPos >> 3] >> (7 - (FPos & 7))) & 1 : 0;
            v = (v << 1) | uint32_t(bit);
        }
        return v;
    }
    bool Overrun() const { return FPos > FBits; }

private:
    const uint8_t* FData;
    int64_t FBits, FPos = 0;
};

}  // namespace

bool JointRulesFor(const AVCodecContext* AEnc, TJointRules& ARules) {
    ARules = TJointRules{};
    ARules.codec = AEnc->codec_id;
    const int64_t rate = AEnc->sample_rate;
    switch (AEnc->codec_id) {
        case AV_CODEC_ID_FLAC:
            ARules.independent = true;
            return true;
        case AV_CODEC_ID_MP3:
            ARules.reservoir = true;
            [[fallthrough]];
        case AV_CODEC_ID_VORBIS:
            // Long blocks step by half their length, at most 8192 samples at any rate.
            if (AEnc->codec_id == AV_CODEC_ID_VORBIS) ARules.grid = 8192;
            [[fallthrough]];
        case AV_CODEC_ID_OPUS:
            // Half a second lets an encoder's analysis and rate control settle. Past the
            // chunk, a boundary where both agree is found within a few frames; MP3's
            // reservoir and Vorbis's blocks need longer.
            ARules.preroll = rate / 2;
            ARules.overlap = AEnc->codec_id == AV_CODEC_ID_VORBIS ? rate * 3 / 2
                             : AEnc->codec_id == AV_CODEC_ID_MP3  ? rate
                                                                  : rate / 2;
            return true;
        default:
            // Not AAC: the library's AAC encoder needs seconds to settle its rate
            // control, and is slower while it does, so that each chunk cost half as much
            // again as on one encoder and two cores gained nothing.
            return false;
    }
}

int64_t PacketSignature(AVCodecID ACodec, const AVPacket* APacket) {
    if (!APacket->data || APacket->size < 1) return -1;
    switch (ACodec) {
        case AV_CODEC_ID_OPUS:  // configuration (mode, bandwidth, frame length) and stereo
            return (APacket->data[0] >> 2) | (APacket->duration << 8);
        case AV_CODEC_ID_VORBIS:  // an audio packet's mode and its window flags
            if (APacket->data[0] & 1) return -1;
            return (APacket->data[0] & 0x0F) | (APacket->duration << 8);
        case AV_CODEC_ID_MP3: {
            TMp3Frame f;
            return ParseMp3Frame(APacket->data, APacket->size, f) ? f.blocks : -1;
        }
        default: return 0;
    }
}

bool ParseMp3Frame(const uint8_t* AData, int ASize, TMp3Frame& AFrame) {
    if (ASize < 4 || AData[0] != 0xFF || (AData[1] & 0xE0) != 0xE0) return false;
    const int version = (AData[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    const int layer = (AData[1] >> 1) & 3;    // 1 layer III
    if (version == 1 || layer != 1) return false;
    const bool crc = !(AData[1] & 1);
    const bool mono = (AData[3] >> 6) == 3;
    const bool mpeg1 = version == 3;
    const int side = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    AFrame.side_end = 4 + (crc ? 2 : 0) + side;
    if (AFrame.side_end > ASize) return false;
    TBitReader r(AData + AFrame.side_end - side, side);
    const int channels = mono ? 1 : 2;
    const int granules = mpeg1 ? 2 : 1;
    AFrame.main_data_begin = static_cast<int>(r.Read(mpeg1 ? 9 : 8));
    r.Read(mpeg1 ? (mono ? 5 : 3) : (mono ? 1 : 2));  // private bits
    if (mpeg1) r.Read(4 * channels);                  // scale factor selection
    AFrame.blocks = 0;
    for (int g = 0; g < granules; ++g)
        for (int c = 0; c < channels; ++c) {
            r.Read(12 + 9 + 8);  // part2_3_length, big_values, global_gain
            r.Read(mpeg1 ? 4 : 9);
            uint32_t type = 0;
            if (r.Read(1)) {  // window switching: block type and mixed flag
                type = r.Read(2);
                type |= r.Read(1) << 2;
                type |= 8;
                r.Read(2 * 5 + 3 * 3);
            } else {
                r.Read(3 * 5 + 4 + 3);
            }
            r.Read(mpeg1 ? 3 : 2);
            AFrame.blocks = (AFrame.blocks << 4) | type;
        }
    return !r.Overrun();
}

bool MoveReservoir(const std::vector<AVPacket*>& AKept, int ARoom, const std::vector<AVPacket*>& ANextBefore,
                   const AVPacket* ANextFirst) {
    TMp3Frame first;
    if (!ParseMp3Frame(ANextFirst->data, ANextFirst->size, first)) return false;
    const int need = first.main_data_begin;
    if (need == 0) return true;
    if (need > ARoom) return false;
    // The bytes the frame reads: the last `need` of the main data areas before it.
    std::vector<uint8_t> bytes(static_cast<size_t>(need));
    int missing = need;
    for (auto it = ANextBefore.rbegin(); it != ANextBefore.rend() && missing > 0; ++it) {
        TMp3Frame f;
        if (!ParseMp3Frame((*it)->data, (*it)->size, f)) return false;
        const int n = std::min(missing, (*it)->size - f.side_end);
        missing -= n;
        memcpy(bytes.data() + missing, (*it)->data + (*it)->size - n, size_t(n));
    }
    if (missing > 0) return false;
    // Room in the kept frames: their areas' ends, from the last one back.
    int room = 0;
    for (auto it = AKept.rbegin(); it != AKept.rend() && room < need; ++it) {
        TMp3Frame f;
        if (!ParseMp3Frame((*it)->data, (*it)->size, f)) return false;
        room += (*it)->size - f.side_end;
    }
    if (room < need) return false;
    int left = need;
    for (auto it = AKept.rbegin(); it != AKept.rend() && left > 0; ++it) {
        if (ff::av_packet_make_writable(*it) < 0) return false;
        TMp3Frame f;
        ParseMp3Frame((*it)->data, (*it)->size, f);
        const int n = std::min(left, (*it)->size - f.side_end);
        left -= n;
        memcpy((*it)->data + (*it)->size - n, bytes.data() + left, size_t(n));
    }
    return true;
}

// ---- FLAC ----

void TFlacJoint::Begin(const AVCodecContext* AEnc) {
    FBits = AEnc->bits_per_raw_sample > 0 ? AEnc->bits_per_raw_sample : 16;
    if (!FMd5) FMd5 = ff::av_md5_alloc();
    if (!FMd5) throw std::bad_alloc();
    ff::av_md5_init(FMd5);
    FFrames = FSamples = 0;
    FMinFrame = FMaxFrame = 0;
}

TFlacJoint::~TFlacJoint() { ff::av_free(FMd5); }

// The format hashes samples as little-endian integers of their own width.
void TFlacJoint::AddSamples(const AVFrame* AFrame) {
    const size_t count = size_t(AFrame->nb_samples) * size_t(AFrame->ch_layout.nb_channels);
    if (AFrame->format == AV_SAMPLE_FMT_S16) {
        ff::av_md5_update(FMd5, AFrame->data[0], count * 2);
        return;
    }
    FMd5Buffer.resize(count * 3);
    const int32_t* s = reinterpret_cast<const int32_t*>(AFrame->data[0]);
    uint8_t* out = FMd5Buffer.data();
    for (size_t i = 0; i < count; ++i, out += 3) {
        const int32_t v = s[i] >> 8;
        out[0] = uint8_t(v), out[1] = uint8_t(v >> 8), out[2] = uint8_t(v >> 16);
    }
    ff::av_md5_update(FMd5, FMd5Buffer.data(), count * 3);
}

namespace {

int Utf8Length(uint8_t AFirst) {
    int n = 0;
    while (AFirst & 0x80) ++n, AFirst = uint8_t(AFirst << 1);
    return n == 0 ? 1 : n;
}

// The frame number as the format codes it (UTF-8 extended to 36 bits).
size_t PutUtf8(uint8_t* AOut, uint64_t AValue) {
    if (AValue < 0x80) {
        AOut[0] = uint8_t(AValue);
        return 1;
    }
    size_t bytes = 2;
    while (bytes < 7 && AValue >= (uint64_t(1) << (5 * bytes + 1))) ++bytes;
    for (size_t i = bytes - 1; i > 0; --i, AValue >>= 6) AOut[i] = uint8_t(0x80 | (AValue & 0x3F));
    AOut[0] = uint8_t((0xFF00 >> bytes) | AValue);
    return bytes;
}

}  // namespace

void TFlacJoint::Renumber(AVPacket* APacket) {
    const uint8_t* d = APacket->data;
    const int size = APacket->size;
    if (size < 8 || d[0] != 0xFF || (d[1] & 0xFE) != 0xF8) return;  // the flush packet has no frame
    const bool variable = d[1] & 1;
    const int bsCode = d[2] >> 4, srCode = d[2] & 0x0F;
    const int oldNumber = Utf8Length(d[4]);
    const int extra = (bsCode == 6 ? 1 : bsCode == 7 ? 2 : 0) + (srCode == 12 ? 1 : srCode == 13 || srCode == 14 ? 2 : 0);
    const int oldHeader = 4 + oldNumber + extra;  // the check byte follows
    if (oldHeader + 3 > size) return;
    FFrame.resize(size_t(size) + 8);
    uint8_t* f = FFrame.data();
    memcpy(f, d, 4);
    size_t at = 4 + PutUtf8(f + 4, uint64_t(variable ? FSamples : FFrames));
    memcpy(f + at, d + 4 + oldNumber, size_t(extra));
    at += size_t(extra);
    f[at] = uint8_t(ff::av_crc(ff::av_crc_get_table(AV_CRC_8_ATM), 0, f, at));
    ++at;
    const size_t body = size_t(size) - size_t(oldHeader) - 1 - 2;
    memcpy(f + at, d + oldHeader + 1, body);
    at += body;
    const uint32_t crc = ff::av_crc(ff::av_crc_get_table(AV_CRC_16_ANSI), 0, f, at);
    const uint16_t value = uint16_t(((crc & 0xFF) << 8) | ((crc >> 8) & 0xFF));
    f[at++] = uint8_t(value >> 8);
    f[at++] = uint8_t(value);
    const int newSize = static_cast<int>(at);
    if (ff::av_packet_make_writable(APacket) < 0) throw std::bad_alloc();
    if (newSize > size && ff::av_grow_packet(APacket, newSize - size) < 0) throw std::bad_alloc();
    if (newSize < size) ff::av_shrink_packet(APacket, newSize);
    memcpy(APacket->data, f, at);
    ++FFrames;
    FSamples += APacket->duration;
    FMinFrame = FMinFrame == 0 ? newSize : std::min(FMinFrame, newSize);
    FMaxFrame = std::max(FMaxFrame, newSize);
}

void TFlacJoint::FinishStreamInfo(AVPacket* APacket) {
    size_t size = 0;
    uint8_t* info = ff::av_packet_get_side_data(APacket, AV_PKT_DATA_NEW_EXTRADATA, &size);
    if (!info || size < 34) return;
    info[4] = uint8_t(FMinFrame >> 16), info[5] = uint8_t(FMinFrame >> 8), info[6] = uint8_t(FMinFrame);
    info[7] = uint8_t(FMaxFrame >> 16), info[8] = uint8_t(FMaxFrame >> 8), info[9] = uint8_t(FMaxFrame);
    const uint64_t total = uint64_t(FSamples) & 0xFFFFFFFFFull;
    info[13] = uint8_t((info[13] & 0xF0) | (total >> 32));
    info[14] = uint8_t(total >> 24), info[15] = uint8_t(total >> 16), info[16] = uint8_t(total >> 8);
    info[17] = uint8_t(total);
    ff::av_md5_final(FMd5, info + 18);
}

}  // namespace vt
