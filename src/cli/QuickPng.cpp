#include "cli/QuickPng.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vt::cli {

namespace {

// Deflate's run lengths 3..258: 29 length codes (257 + index), each a base and extra bits.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// The order in which a dynamic block gives the code lengths of its code-length code.
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr int kMaxRun = 258;
constexpr uint16_t kRun = 256;              // a symbol of 256 + (length - 3) is a run
constexpr size_t kBlockSymbols = 1u << 17;  // symbols per deflate block
constexpr size_t kRowSlack = 32;            // bytes past a row that word compares may read
constexpr uint8_t kUpFilter = 2;

struct TLengthCode {
    uint8_t Index;  // of the length code, 0..28
    uint8_t Extra;  // the value of its extra bits
};
constexpr std::array<TLengthCode, kMaxRun + 1> MakeLengthCodes() {
    std::array<TLengthCode, kMaxRun + 1> t{};
    for (int len = 3, i = 0; len <= kMaxRun; ++len) {
        while (i < 28 && len >= kLengthBase[i + 1]) ++i;
        t[len] = {static_cast<uint8_t>(i), static_cast<uint8_t>(len - kLengthBase[i])};
    }
    return t;
}
constexpr auto kLengthCodes = MakeLengthCodes();

// CRC-32 eight bytes a step: table k gives a byte's CRC followed by k zero bytes.
constexpr std::array<std::array<uint32_t, 256>, 8> MakeCrcTables() {
    std::array<std::array<uint32_t, 256>, 8> t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][n] = c;
    }
    for (int k = 1; k < 8; ++k)
        for (uint32_t n = 0; n < 256; ++n) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
    return t;
}
constexpr auto kCrc = MakeCrcTables();

uint32_t Crc32(const uint8_t* AData, size_t ASize) {
    uint32_t c = 0xFFFFFFFFu;
    for (; ASize >= 8; AData += 8, ASize -= 8) {
        uint32_t low, high;
        std::memcpy(&low, AData, 4);  // little-endian, as on every target here
        std::memcpy(&high, AData + 4, 4);
        low ^= c;
        c = kCrc[7][low & 0xFF] ^ kCrc[6][(low >> 8) & 0xFF] ^ kCrc[5][(low >> 16) & 0xFF] ^ kCrc[4][low >> 24] ^
            kCrc[3][high & 0xFF] ^ kCrc[2][(high >> 8) & 0xFF] ^ kCrc[1][(high >> 16) & 0xFF] ^ kCrc[0][high >> 24];
    }
    for (; ASize > 0; ++AData, --ASize) c = kCrc[0][(c ^ *AData) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Adler-32. Over n bytes A grows by their sum, and B by n times the old A plus each byte
// times its distance from the end (1 for the last); with SSE2, 16 bytes a step, their
// weights 16..1 applied by a multiply-add.
void AdlerUpdate(uint32_t& A, uint32_t& B, const uint8_t* AData, size_t ASize) {
    constexpr uint32_t kMod = 65521;
    constexpr size_t kMostBeforeModulo = 5552;  // the most bytes before B could overflow 32 bits
    while (ASize > 0) {
        size_t n = std::min(ASize, kMostBeforeModulo);
        ASize -= n;
#if defined(__SSE2__)
        if (const size_t blocks = n / 16; blocks > 0) {
            const __m128i zero = _mm_setzero_si128();
            const __m128i weightLow = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
            const __m128i weightHigh = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
            __m128i sum = zero;        // of the bytes so far
            __m128i sumBefore = zero;  // each block adds the sum of the blocks before it
            __m128i weighted = zero;   // each block's bytes times 16..1
            for (size_t i = 0; i < blocks; ++i, AData += 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AData));
                sumBefore = _mm_add_epi32(sumBefore, sum);
                sum = _mm_add_epi32(sum, _mm_sad_epu8(v, zero));
                weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weightLow));
                weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weightHigh));
            }
            auto total = [](__m128i AValue) {
                alignas(16) uint32_t l[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(l), AValue);
                return uint64_t{l[0]} + l[1] + l[2] + l[3];
            };
            const uint64_t bytes = blocks * 16;
            B = static_cast<uint32_t>((B + bytes * A + 16 * total(sumBefore) + total(weighted)) % kMod);
            A = static_cast<uint32_t>((A + total(sum)) % kMod);
            n -= bytes;
        }
#endif
        for (; n > 0; --n, ++AData) {
            A += *AData;
            B += A;
        }
        A %= kMod;
        B %= kMod;
    }
}

// Bits to bytes, the first bit into the lowest bit of a byte, 32 bits a store.
struct TBitWriter {
    uint8_t* Out;
    uint64_t Bits;
    int Count;  // below 8 between calls
    // Without a branch: the 8 bytes are stored every time, and the whole ones kept.
    void Put(uint32_t ABits, int ACount) {  // ACount up to 32; 8 bytes of room at Out
        Bits |= static_cast<uint64_t>(ABits) << Count;
        Count += ACount;
        std::memcpy(Out, &Bits, 8);  // little-endian, as deflate's bytes are
        const int whole = Count >> 3;
        Out += whole;
        Bits >>= whole * 8;  // at most 32: Count was below 40
        Count &= 7;
    }
};

#if !defined(__SSE2__)
uint64_t Load64(const uint8_t* P) {
    uint64_t v;
    std::memcpy(&v, P, sizeof v);
    return v;
}
#endif
// How far, up to AMost, the bytes from AAt on repeat the pixel before them (at least 3
// already known to). May read 16 bytes past AAt + AMost.
size_t RunLength(const uint8_t* AAt, size_t AMost) {
    size_t len = 3;
#if defined(__SSE2__)
    while (len < AMost) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AAt + len));
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AAt + len - 3));
        const unsigned differ = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, before))) & 0xFFFF;
        if (differ != 0) {
            len += static_cast<size_t>(__builtin_ctz(differ));
            break;
        }
        len += 16;
    }
#else
    while (len < AMost) {
        const uint64_t diff = Load64(AAt + len) ^ Load64(AAt + len - 3);
        if (diff != 0) {
            len += static_cast<size_t>(__builtin_ctzll(diff)) / 8;
            break;
        }
        len += 8;
    }
#endif
    return std::min(len, AMost);
}

uint32_t Load32(const uint8_t* P) {
    uint32_t v;
    std::memcpy(&v, P, sizeof v);
    return v;
}
void StoreBigEndian32(uint8_t* P, uint32_t AValue) {
    P[0] = static_cast<uint8_t>(AValue >> 24);
    P[1] = static_cast<uint8_t>(AValue >> 16);
    P[2] = static_cast<uint8_t>(AValue >> 8);
    P[3] = static_cast<uint8_t>(AValue);
}

// Code lengths of at most AMaxBits for the symbols whose frequency is not 0 (the others
// get 0): a Huffman tree's depths, then, where the tree is deeper than allowed, the
// deepest codes are moved up and shallower ones down until the lengths fit.
template <size_t N>
void HuffmanLengths(const uint32_t (&AFreq)[N], int AMaxBits, uint8_t (&ALens)[N]) {
    struct TLeaf {
        uint32_t Freq;
        uint16_t Symbol;
    };
    TLeaf leaves[N];
    size_t m = 0;
    for (size_t s = 0; s < N; ++s) {
        ALens[s] = 0;
        if (AFreq[s] != 0) leaves[m++] = {AFreq[s], static_cast<uint16_t>(s)};
    }
    if (m == 0) return;
    if (m == 1) {
        // A complete code even so: inflaters refuse an incomplete code-length code.
        ALens[leaves[0].Symbol] = 1;
        ALens[leaves[0].Symbol == 0 ? 1 : 0] = 1;
        return;
    }
    std::sort(leaves, leaves + m, [](const TLeaf& a, const TLeaf& b) { return a.Freq < b.Freq; });
    // Two queues, both in ascending order: the leaves, and the inner nodes as they are made.
    uint32_t weight[2 * N], parent[2 * N];
    for (size_t i = 0; i < m; ++i) weight[i] = leaves[i].Freq;
    size_t nextLeaf = 0, nextInner = m;
    auto smallest = [&](size_t AMade) {
        if (nextLeaf < m && (nextInner >= AMade || weight[nextLeaf] <= weight[nextInner])) return nextLeaf++;
        return nextInner++;
    };
    for (size_t made = m; made < 2 * m - 1; ++made) {
        const size_t a = smallest(made), b = smallest(made);
        weight[made] = weight[a] + weight[b];
        parent[a] = parent[b] = static_cast<uint32_t>(made);
    }
    // Depths, from the root down (a parent is always made after its children); weight
    // holds them now.
    weight[2 * m - 2] = 0;
    uint32_t count[64] = {};
    for (size_t i = 2 * m - 2; i-- > 0;) {
        weight[i] = weight[parent[i]] + 1;
        if (i < m) ++count[std::min<uint32_t>(weight[i], static_cast<uint32_t>(AMaxBits))];
    }
    // Too deep codes were counted at AMaxBits: while the code is over-full, take one
    // there and split a shorter one in two one level deeper.
    uint64_t kraft = 0;
    for (int len = 1; len <= AMaxBits; ++len) kraft += static_cast<uint64_t>(count[len]) << (AMaxBits - len);
    while (kraft > (uint64_t{1} << AMaxBits)) {
        --count[AMaxBits];
        for (int len = AMaxBits - 1; len > 0; --len)
            if (count[len] != 0) {
                --count[len];
                count[len + 1] += 2;
                break;
            }
        --kraft;
    }
    // The rarest symbols take the longest codes.
    size_t next = 0;
    for (int len = AMaxBits; len > 0; --len)
        for (uint32_t k = 0; k < count[len]; ++k) ALens[leaves[next++].Symbol] = static_cast<uint8_t>(len);
}

// Canonical codes for the lengths, bit-reversed: deflate sends a code's first bit first
// into the low bits of each byte.
template <size_t N>
void CanonicalCodes(const uint8_t (&ALens)[N], uint16_t (&ACodes)[N]) {
    uint16_t count[16] = {}, next[16] = {};
    for (size_t s = 0; s < N; ++s) ++count[ALens[s]];
    count[0] = 0;
    for (int len = 1; len < 16; ++len) next[len] = static_cast<uint16_t>((next[len - 1] + count[len - 1]) << 1);
    for (size_t s = 0; s < N; ++s) {
        const int len = ALens[s];
        uint32_t code = len ? next[len]++ : 0, reversed = 0;
        for (int k = 0; k < len; ++k, code >>= 1) reversed = (reversed << 1) | (code & 1);
        ACodes[s] = static_cast<uint16_t>(reversed);
    }
}

}  // namespace

void TQuickPng::Reserve(size_t AMore) {
    // Room for AMore bytes and for the 8-byte stores of the bit writer.
    if (FOut.size() < FSize + AMore + 8) FOut.resize((FSize + AMore + 8) * 3 / 2);
}

void TQuickPng::ScanRow(const uint8_t* ARow, const uint8_t* AAbove, size_t ABytes) {
    uint8_t* f = FRow.data();
    if (AAbove) {
        size_t x = 0;
#if defined(__SSE2__)
        for (; x + 16 <= ABytes; x += 16) {
            const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ARow + x));
            const __m128i above = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AAbove + x));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(f + x), _mm_sub_epi8(row, above));
        }
#endif
        for (; x < ABytes; ++x) f[x] = static_cast<uint8_t>(ARow[x] - AAbove[x]);
    } else {
        std::memcpy(f, ARow, ABytes);
    }
    const uint8_t filter = kUpFilter;
    AdlerUpdate(FAdlerA, FAdlerB, &filter, 1);
    AdlerUpdate(FAdlerA, FAdlerB, f, ABytes);

    uint16_t* out = FSymbols.data() + FCount;
    *out++ = filter;
    ++FLitLenFreq[filter];
    uint32_t* const freq = FLitLenFreq;
    auto literals = [&](size_t AFrom, size_t ACount) {
        for (size_t i = AFrom; i < AFrom + ACount; ++i) {
            *out++ = f[i];
            ++freq[f[i]];
        }
    };
    size_t x = 0;
    while (x < ABytes) {
#if defined(__SSE2__)
        // Sixteen bytes compared with the three before them at once: where no run starts
        // among the first 14, they are all literals.
        if (x >= 3 && x + 16 <= ABytes) {
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + x));
            const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + x - 3));
            const unsigned same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, before)));
            const unsigned starts = same & (same >> 1) & (same >> 2) & 0x3FFF;
            const size_t plain = starts ? static_cast<size_t>(__builtin_ctz(starts)) : 14;
            literals(x, plain);
            x += plain;
            if (!starts) continue;
        }
#endif
        // A run repeats the pixel before it: 3 bytes at least, compared as one word.
        if (x >= 3 && x + 3 <= ABytes && ((Load32(f + x) ^ Load32(f + x - 3)) & 0xFFFFFF) == 0) {
            const size_t most = std::min<size_t>(kMaxRun, ABytes - x);
            size_t len = RunLength(f + x, most);
            *out++ = static_cast<uint16_t>(kRun + len - 3);
            ++freq[257 + kLengthCodes[len].Index];
            x += len;
        } else {
            literals(x, 1);
            ++x;
        }
    }
    FCount = static_cast<size_t>(out - FSymbols.data());
}

void TQuickPng::FlushBlock(bool ALast) {
    Reserve(FCount * 3 + 1024);
    // A local writer, so that its state stays in registers.
    TBitWriter writer{FOut.data() + FSize, FBits, FBitCount};
    auto put = [&writer](uint32_t ABits, int ACount) { writer.Put(ABits, ACount); };

    // The literal/length code; the distance code has one code of one bit, for distance 3.
    FLitLenFreq[256] = 1;  // end of block
    uint8_t lens[286];
    uint16_t codes[286];
    HuffmanLengths(FLitLenFreq, 15, lens);
    CanonicalCodes(lens, codes);
    size_t litLenCount = 286;
    while (litLenCount > 257 && lens[litLenCount - 1] == 0) --litLenCount;
    const uint8_t distLens[3] = {0, 0, 1};

    // Both codes' lengths, run-length coded: 16 repeats the last length 3-6 times, 17 and
    // 18 give 3-10 and 11-138 zeros.
    uint8_t all[286 + 3];
    std::memcpy(all, lens, litLenCount);
    std::memcpy(all + litLenCount, distLens, 3);
    const size_t allCount = litLenCount + 3;
    struct TItem {
        uint8_t Symbol, Extra;
    };
    TItem items[286 + 3];
    size_t itemCount = 0;
    uint32_t clFreq[19] = {};
    auto item = [&](uint8_t ASymbol, uint8_t AExtra) {
        items[itemCount++] = {ASymbol, AExtra};
        ++clFreq[ASymbol];
    };
    for (size_t i = 0; i < allCount;) {
        const uint8_t v = all[i];
        size_t run = 1;
        while (i + run < allCount && all[i + run] == v) ++run;
        i += run;
        if (v == 0) {
            for (; run >= 11; run -= std::min<size_t>(run, 138)) item(18, static_cast<uint8_t>(std::min<size_t>(run, 138) - 11));
            if (run >= 3) {
                item(17, static_cast<uint8_t>(run - 3));
                run = 0;
            }
        } else {
            item(v, 0);
            --run;
            for (; run >= 3; run -= std::min<size_t>(run, 6)) item(16, static_cast<uint8_t>(std::min<size_t>(run, 6) - 3));
        }
        for (; run > 0; --run) item(v, 0);
    }
    uint8_t clLens[19];
    uint16_t clCodes[19];
    HuffmanLengths(clFreq, 7, clLens);
    CanonicalCodes(clLens, clCodes);
    size_t clCount = 19;
    while (clCount > 4 && clLens[kCodeLengthOrder[clCount - 1]] == 0) --clCount;

    put(ALast ? 1 : 0, 1);
    put(2, 2);  // dynamic Huffman codes
    put(static_cast<uint32_t>(litLenCount - 257), 5);
    put(3 - 1, 5);
    put(static_cast<uint32_t>(clCount - 4), 4);
    for (size_t i = 0; i < clCount; ++i) put(clLens[kCodeLengthOrder[i]], 3);
    static constexpr uint8_t kExtraBits[19] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
    for (size_t i = 0; i < itemCount; ++i) {
        const TItem& it = items[i];
        put(clCodes[it.Symbol], clLens[it.Symbol]);
        if (kExtraBits[it.Symbol]) put(it.Extra, kExtraBits[it.Symbol]);
    }

    // Each symbol's bits in one table: a run's length code, its extra bits and the
    // distance code's single 0 bit.
    struct TEntry {
        uint32_t Bits;
        int Count;
    };
    TEntry table[256 + kMaxRun - 2];
    for (int s = 0; s < 256; ++s) table[s] = {codes[s], lens[s]};
    for (int len = 3; len <= kMaxRun; ++len) {
        const TLengthCode lc = kLengthCodes[len];
        const int sym = 257 + lc.Index, extra = kLengthExtra[lc.Index];
        table[kRun + len - 3] = {codes[sym] | (uint32_t{lc.Extra} << lens[sym]), lens[sym] + extra + 1};
    }
    for (size_t i = 0; i < FCount; ++i) {
        const TEntry& e = table[FSymbols[i]];
        put(e.Bits, e.Count);
    }
    put(codes[256], lens[256]);
    FSize = static_cast<size_t>(writer.Out - FOut.data());
    FBits = writer.Bits;
    FBitCount = writer.Count;

    FCount = 0;
    std::fill(std::begin(FLitLenFreq), std::end(FLitLenFreq), 0u);
}

std::string_view TQuickPng::Encode(const uint8_t* APixels, int AWidth, int AHeight, int AStride) {
    if (!APixels || AWidth <= 0 || AHeight <= 0 || AStride < AWidth * 3) return {};
    const size_t rowBytes = static_cast<size_t>(AWidth) * 3;
    // Keeps every length within a PNG chunk's 31 bits, whatever the data.
    if ((rowBytes + 1) * static_cast<size_t>(AHeight) > (size_t{1} << 29)) return {};
    FRow.resize(rowBytes + kRowSlack);
    FSymbols.resize(std::max(kBlockSymbols, rowBytes + 1));
    FCount = 0;
    std::fill(std::begin(FLitLenFreq), std::end(FLitLenFreq), 0u);
    FAdlerA = 1;
    FAdlerB = 0;
    FSize = 0;
    FBits = 0;
    FBitCount = 0;

    static constexpr uint8_t kSignature[8] = {137, 'P', 'N', 'G', 13, 10, 26, 10};
    Reserve(64);
    uint8_t* p = FOut.data();
    std::memcpy(p, kSignature, 8);
    StoreBigEndian32(p + 8, 13);
    std::memcpy(p + 12, "IHDR", 4);
    StoreBigEndian32(p + 16, static_cast<uint32_t>(AWidth));
    StoreBigEndian32(p + 20, static_cast<uint32_t>(AHeight));
    const uint8_t format[5] = {8, 2, 0, 0, 0};  // 8 bits a sample, RGB, deflate, filtered rows, not interlaced
    std::memcpy(p + 24, format, 5);
    StoreBigEndian32(p + 29, Crc32(p + 12, 17));
    const size_t idat = 33;  // the IDAT chunk's length; its type and data follow
    std::memcpy(p + idat + 4, "IDAT", 4);
    p[idat + 8] = 0x78;  // zlib: deflate with a 32 KiB window, the fastest level
    p[idat + 9] = 0x01;
    FSize = idat + 10;

    for (int y = 0; y < AHeight; ++y) {
        if (FCount + rowBytes + 1 > FSymbols.size()) FlushBlock(false);
        const uint8_t* row = APixels + static_cast<size_t>(y) * static_cast<size_t>(AStride);
        ScanRow(row, y > 0 ? row - AStride : nullptr, rowBytes);
    }
    FlushBlock(true);
    for (; FBitCount > 0; FBitCount -= 8, FBits >>= 8) FOut[FSize++] = static_cast<uint8_t>(FBits);
    FBitCount = 0;

    Reserve(32);
    p = FOut.data();
    StoreBigEndian32(p + FSize, (FAdlerB << 16) | FAdlerA);
    FSize += 4;
    StoreBigEndian32(p + idat, static_cast<uint32_t>(FSize - idat - 8));
    StoreBigEndian32(p + FSize, Crc32(p + idat + 4, FSize - idat - 4));
    FSize += 4;
    static constexpr uint8_t kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    std::memcpy(p + FSize, kEnd, 12);
    FSize += 12;
    return {reinterpret_cast<const char*>(FOut.data()), FSize};
}

}  // namespace vt::cli
