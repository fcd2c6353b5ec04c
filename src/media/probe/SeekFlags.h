// The seek flags of the decoder's and the player's Seek.
#pragma once

#include <initializer_list>

namespace vt {

// Their bits (1, 2, 4, 8) are the demuxer's seek flags (backward, byte, any, frame).
enum TSeekFlag { sfBackward, sfByte, sfAny, sfFrame };
struct TSeekFlags {
    int Bits = 0;
    constexpr TSeekFlags() = default;
    constexpr TSeekFlags(std::initializer_list<TSeekFlag> f) {
        for (TSeekFlag x : f) Bits |= 1 << x;
    }
    constexpr bool Contains(TSeekFlag f) const { return (Bits >> f) & 1; }
};

}  // namespace vt
