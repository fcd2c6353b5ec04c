// A PNG encoder for 24-bit RGB pictures that is built for speed, not size: a preview
// picture is written for every tenth of a second of a video while the video converts,
// and zlib's fastest level still costs several milliseconds a picture.
//
// Each row is stored as its difference from the row above (PNG's "up" filter), which
// turns flat areas and still parts of a picture into runs of zeros. The only matches
// looked for are runs that repeat the pixel before (distance 3), found with word
// compares; everything else is a literal. The symbols of up to a few hundred rows share
// one deflate block with Huffman codes made for them. Typical frames come out the size
// zlib's level 1 gives, several times faster; noise comes out smaller than zlib's.
//
// Each instance keeps its buffers from picture to picture. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vt::cli {

class TQuickPng {
public:
    // The PNG file's bytes for a picture of AWidth x AHeight pixels whose rows start
    // AStride bytes apart (R, G, B, one byte each). The view stays valid until the next
    // call. Pictures of 0 pixels, or too large for a PNG, give an empty view.
    std::string_view Encode(const uint8_t* APixels, int AWidth, int AHeight, int AStride);

private:
    void ScanRow(const uint8_t* ARow, const uint8_t* AAbove, size_t ABytes);
    void FlushBlock(bool ALast);
    void Reserve(size_t AMore);

    std::vector<uint8_t> FRow;       // the filtered row, with room for word reads past its end
    std::vector<uint16_t> FSymbols;  // this block's symbols: a byte, or 256 + a run's length - 3
    size_t FCount = 0;               // symbols in FSymbols
    uint32_t FLitLenFreq[286] = {};
    uint32_t FAdlerA = 1, FAdlerB = 0;
    std::vector<uint8_t> FOut;  // the PNG file
    size_t FSize = 0;           // bytes of FOut written
    uint64_t FBits = 0;         // bits not yet in FOut, the first in the lowest bits
    int FBitCount = 0;
};

}  // namespace vt::cli
