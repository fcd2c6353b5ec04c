#include "VorbisComments.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <unistd.h>

#include "FFUtils.h"

namespace vt {

namespace {

constexpr size_t kMaxComments = 16u << 20;
constexpr int kMaxPages = 4096;  // an Ogg comment packet ends within this many pages

uint32_t Le32(std::string_view AData, size_t AAt) {
    return uint32_t(uint8_t(AData[AAt])) | uint32_t(uint8_t(AData[AAt + 1])) << 8 |
           uint32_t(uint8_t(AData[AAt + 2])) << 16 | uint32_t(uint8_t(AData[AAt + 3])) << 24;
}

// The comment structure: vendor, count, then "KEY=value" entries, each with its length.
std::vector<std::pair<std::string, std::string>> ParseComments(std::string_view AData) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t at = 0;
    auto take = [&](uint32_t& AValue) {
        if (AData.size() - at < 4) return false;
        AValue = Le32(AData, at);
        at += 4;
        return true;
    };
    uint32_t vendor = 0, count = 0;
    if (!take(vendor) || vendor > AData.size() - at) return {};
    at += vendor;
    if (!take(count)) return {};
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t len = 0;
        if (!take(len) || len > AData.size() - at) return {};
        const std::string_view entry = AData.substr(at, len);
        at += len;
        const size_t eq = entry.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        out.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> FlacComments(int AFd, uint64_t AAt) {
    std::string head;
    for (int block = 0; block < 128 && ReadAt(AFd, AAt, 4, head); ++block) {
        const uint8_t type = uint8_t(head[0]) & 0x7f;
        const size_t len = size_t(uint8_t(head[1])) << 16 | size_t(uint8_t(head[2])) << 8 | uint8_t(head[3]);
        if (type == 4) {
            std::string body;
            return ReadAt(AFd, AAt + 4, len, body) ? ParseComments(body) : decltype(ParseComments("")){};
        }
        if (head[0] & 0x80) break;  // the last block
        AAt += 4 + len;
    }
    return {};
}

// The second packet of the first logical stream: its comment header.
std::vector<std::pair<std::string, std::string>> OggComments(int AFd) {
    std::string head, segments, data, packet;
    uint64_t at = 0;
    uint32_t serial = 0;
    int packets = 0;
    for (int page = 0; page < kMaxPages; ++page) {
        if (!ReadAt(AFd, at, 27, head) || head.compare(0, 4, "OggS") != 0) return {};
        const uint32_t s = Le32(head, 14);
        if (page == 0) serial = s;
        const size_t count = uint8_t(head[26]);
        if (!ReadAt(AFd, at + 27, count, segments)) return {};
        size_t bodySize = 0;
        for (char c : segments) bodySize += uint8_t(c);
        if (s == serial) {
            if (!ReadAt(AFd, at + 27 + count, bodySize, data)) return {};
            size_t offset = 0;
            for (char c : segments) {
                const size_t n = uint8_t(c);
                if (packets == 1) {
                    if (packet.size() + n > kMaxComments) return {};
                    packet.append(data, offset, n);
                }
                offset += n;
                if (n < 255 && ++packets == 2) {
                    const std::string_view p = packet;
                    if (p.substr(0, 7) == "\x03vorbis") return ParseComments(p.substr(7));
                    if (p.substr(0, 8) == "OpusTags") return ParseComments(p.substr(8));
                    return {};
                }
            }
        }
        at += 27 + count + bodySize;
    }
    return {};
}

void PutLe32(std::string& AOut, uint32_t v) {
    for (int s = 0; s < 32; s += 8) AOut += char((v >> s) & 0xff);
}

// Where the comment structure of a file lies: pieces of the file in order, and for Ogg
// the pages they are on.
struct TCommentPlace {
    std::vector<std::pair<uint64_t, size_t>> Pieces;
    std::vector<uint64_t> Pages;
    size_t Skip = 0;  // the packet's signature before the comments ("\x03vorbis", "OpusTags")
};

bool FindFlacComments(int AFd, TCommentPlace& APlace) {
    std::string head;
    uint64_t at = 4;
    for (int block = 0; block < 128 && ReadAt(AFd, at, 4, head); ++block) {
        const size_t len = size_t(uint8_t(head[1])) << 16 | size_t(uint8_t(head[2])) << 8 | uint8_t(head[3]);
        if ((uint8_t(head[0]) & 0x7f) == 4) {
            APlace.Pieces.emplace_back(at + 4, len);
            return true;
        }
        if (head[0] & 0x80) break;
        at += 4 + len;
    }
    return false;
}

bool FindOggComments(int AFd, TCommentPlace& APlace) {
    std::string head, segments, signature;
    uint64_t at = 0;
    uint32_t serial = 0;
    int packets = 0;
    size_t total = 0;
    for (int page = 0; page < kMaxPages; ++page) {
        if (!ReadAt(AFd, at, 27, head) || head.compare(0, 4, "OggS") != 0) return false;
        if (page == 0) serial = Le32(head, 14);
        const size_t count = uint8_t(head[26]);
        if (!ReadAt(AFd, at + 27, count, segments)) return false;
        size_t offset = 0;
        bool touched = false;
        for (char c : segments) {
            const size_t n = uint8_t(c);
            if (Le32(head, 14) == serial && packets == 1) {
                if (n && !APlace.Pieces.empty() && APlace.Pieces.back().first + APlace.Pieces.back().second ==
                                                       at + 27 + count + offset)
                    APlace.Pieces.back().second += n;
                else if (n)
                    APlace.Pieces.emplace_back(at + 27 + count + offset, n);
                total += n;
                touched = true;
                if (total > kMaxComments) return false;
            }
            offset += n;
            if (Le32(head, 14) == serial && n < 255 && ++packets == 2) {
                APlace.Pages.push_back(at);
                if (!ReadAt(AFd, APlace.Pieces.empty() ? 0 : APlace.Pieces.front().first, 8, signature)) return false;
                APlace.Skip = signature.compare(0, 7, "\x03vorbis") == 0 ? 7 : signature == "OpusTags" ? 8 : 0;
                return APlace.Skip > 0;
            }
        }
        if (touched) APlace.Pages.push_back(at);
        at += 27 + count + offset;
    }
    return false;
}

// The Ogg page checksum: CRC-32, polynomial 0x04c11db7, no reflection, over the page
// with its checksum field zero.
uint32_t OggCrc(std::string_view AData) {
    static const auto table = [] {
        std::vector<uint32_t> t(256);
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = i << 24;
            for (int k = 0; k < 8; ++k) r = r & 0x80000000u ? (r << 1) ^ 0x04c11db7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    uint32_t crc = 0;
    for (char c : AData) crc = (crc << 8) ^ table[((crc >> 24) ^ uint8_t(c)) & 0xff];
    return crc;
}

bool RewriteOggCrc(int AFd, uint64_t APage) {
    std::string head, rest;
    if (!ReadAt(AFd, APage, 27, head)) return false;
    const size_t count = uint8_t(head[26]);
    if (!ReadAt(AFd, APage + 27, count, rest)) return false;
    size_t body = 0;
    for (char c : rest) body += uint8_t(c);
    std::string page = head + rest, data;
    if (!ReadAt(AFd, APage + 27 + count, body, data)) return false;
    page += data;
    page.replace(22, 4, 4, '\0');
    std::string crc;
    PutLe32(crc, OggCrc(page));
    return WriteAt(AFd, APage + 22, crc);
}

}  // namespace

std::string CommentStandIn(const TTagField& AField) {
    std::string joined;
    size_t room = 0;
    for (size_t i = 0; i < AField.Values.size(); ++i) {
        if (i) joined += "; ";
        joined += AField.Values[i];
        // Every further value takes a length, a name (up to the longest a writer renames it
        // to: ALBUMARTIST, TRACKNUMBER) and "=".
        if (i) room += 4 + std::max<size_t>(AField.Key.size(), 12) + 1 - 2;
    }
    return joined + std::string(room, ' ');
}

int RestoreRepeatedComments(int AFd, const std::vector<TTagField>& AFields) {
    if (AFields.empty()) return 0;
    std::string magic;
    if (!ReadAt(AFd, 0, 4, magic)) return 0;
    TCommentPlace place;
    if (!(magic == "fLaC" ? FindFlacComments(AFd, place) : magic == "OggS" && FindOggComments(AFd, place))) return 0;
    std::string blob, piece;
    for (const auto& [at, n] : place.Pieces) {
        if (!ReadAt(AFd, at, n, piece)) return -EIO;
        blob += piece;
    }
    // vendor, count, entries; what follows them (a framing bit, padding) stays.
    const std::string_view all = std::string_view(blob).substr(std::min(place.Skip, blob.size()));
    if (all.size() < 8) return 0;
    const uint32_t vendorSize = Le32(all, 0);
    if (vendorSize > all.size() - 8) return 0;
    std::string vendor(all.substr(4, vendorSize));
    size_t at = 4 + vendorSize;
    const uint32_t count = Le32(all, at);
    at += 4;
    std::string entries;
    uint32_t newCount = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (all.size() - at < 4 || Le32(all, at) > all.size() - at - 4) return 0;
        const std::string_view entry = all.substr(at + 4, Le32(all, at));
        at += 4 + entry.size();
        const size_t eq = entry.find('=');
        const TTagField* field = nullptr;
        for (const TTagField& f : AFields)
            if (eq != std::string_view::npos && entry.substr(eq + 1) == CommentStandIn(f)) field = &f;
        const std::vector<std::string> values =
            field ? field->Values : std::vector<std::string>{std::string(entry.substr(eq == std::string_view::npos ? 0 : eq + 1))};
        for (const std::string& v : values) {
            const std::string text = field ? std::string(entry.substr(0, eq + 1)) + v : std::string(entry);
            PutLe32(entries, uint32_t(text.size()));
            entries += text;
            ++newCount;
        }
    }
    if (newCount == count) return 0;
    const size_t used = 4 + vendor.size() + 4 + entries.size();
    if (used > at) return 0;  // no room: the stand-ins stay
    vendor.append(at - used, ' ');
    std::string rebuilt;
    PutLe32(rebuilt, uint32_t(vendor.size()));
    rebuilt += vendor;
    PutLe32(rebuilt, newCount);
    rebuilt += entries;
    blob.replace(place.Skip, at, rebuilt);
    size_t from = 0;
    for (const auto& [offset, n] : place.Pieces) {
        if (!WriteAt(AFd, offset, std::string_view(blob).substr(from, n))) return -(errno ? errno : EIO);
        from += n;
    }
    for (uint64_t page : place.Pages)
        if (!RewriteOggCrc(AFd, page)) return -(errno ? errno : EIO);
    return 0;
}

std::vector<std::pair<std::string, std::string>> ReadVorbisComments(int AFd) {
    std::string magic;
    if (!ReadAt(AFd, 0, 10, magic)) return {};
    if (magic.compare(0, 4, "OggS") == 0) return OggComments(AFd);
    uint64_t at = 0;
    if (magic.compare(0, 3, "ID3") == 0) {  // a tag some writers put before the stream
        at = 10 + (uint64_t(magic[6] & 0x7f) << 21 | uint64_t(magic[7] & 0x7f) << 14 | uint64_t(magic[8] & 0x7f) << 7 |
                   uint64_t(magic[9] & 0x7f));
        if (!ReadAt(AFd, at, 4, magic)) return {};
    }
    return magic.compare(0, 4, "fLaC") == 0 ? FlacComments(AFd, at + 4) : decltype(OggComments(AFd)){};
}

}  // namespace vt
