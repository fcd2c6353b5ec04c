#include "media/transcode/VorbisComments.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <unistd.h>

#include "media/base/FFUtils.h"

namespace vt {

namespace {

constexpr size_t kMaxComments = 16u << 20;
constexpr int kMaxPages = 4096;  // an Ogg comment packet ends within this many pages

uint32_t Le32(std::string_view AData, size_t AAt) {
    return uint32_t(uint8_t(AData[AAt])) | uint32_t(uint8_t(AData[AAt + 1])) << 8 |
           uint32_t(uint8_t(AData[AAt + 2])) << 16 | uint32_t(uint8_t(AData[AAt + 3])) << 24;
}

void PutLe32(std::string& AOut, uint32_t v) {
    for (int s = 0; s < 32; s += 8) AOut += char((v >> s) & 0xff);
}

// The comment structure: vendor, count, then "KEY=value" entries, each with its length.
struct TCommentList {
    std::string_view Vendor;
    std::vector<std::string_view> Entries;
    size_t End = 0;  // where the entries end (a framing bit or padding may follow)
};

bool ParseComments(std::string_view AData, TCommentList& AList) {
    size_t at = 0;
    auto take = [&](uint32_t& AValue) {
        if (AData.size() - at < 4) return false;
        AValue = Le32(AData, at);
        at += 4;
        return true;
    };
    uint32_t vendor = 0, count = 0;
    if (!take(vendor) || vendor > AData.size() - at) return false;
    AList.Vendor = AData.substr(at, vendor);
    at += vendor;
    if (!take(count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t len = 0;
        if (!take(len) || len > AData.size() - at) return false;
        AList.Entries.push_back(AData.substr(at, len));
        at += len;
    }
    AList.End = at;
    return true;
}

// Where the comment structure of a file lies: pieces of the file in order, and for Ogg
// the pages they are on.
struct TCommentPlace {
    std::vector<std::pair<uint64_t, size_t>> Pieces;
    std::vector<uint64_t> Pages;
    size_t Skip = 0;  // the packet's signature before the comments ("\x03vorbis", "OpusTags")
};

bool FindFlacComments(int AFd, uint64_t AAt, TCommentPlace& APlace) {
    std::string head;
    uint64_t at = AAt;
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

// Where the comments of a FLAC file (after an ID3v2 tag, if any) or of the first stream
// of an Ogg file lie, read into ABlob and parsed into AList (which points into ABlob).
bool LoadComments(int AFd, TCommentPlace& APlace, std::string& ABlob, TCommentList& AList) {
    std::string magic;
    if (!ReadAt(AFd, 0, 10, magic)) return false;
    bool found = false;
    if (magic.compare(0, 4, "OggS") == 0) {
        found = FindOggComments(AFd, APlace);
    } else {
        uint64_t at = 0;
        if (magic.compare(0, 3, "ID3") == 0) {  // a tag some writers put before the stream
            at = 10 + (uint64_t(magic[6] & 0x7f) << 21 | uint64_t(magic[7] & 0x7f) << 14 |
                       uint64_t(magic[8] & 0x7f) << 7 | uint64_t(magic[9] & 0x7f));
            if (!ReadAt(AFd, at, 4, magic)) return false;
        }
        found = magic.compare(0, 4, "fLaC") == 0 && FindFlacComments(AFd, at + 4, APlace);
    }
    if (!found) return false;
    std::string piece;
    for (const auto& [at, n] : APlace.Pieces) {
        if (!ReadAt(AFd, at, n, piece)) return false;
        ABlob += piece;
    }
    return ABlob.size() >= APlace.Skip && ParseComments(std::string_view(ABlob).substr(APlace.Skip), AList);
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
    // Every further value takes a length, a name (up to the longest a writer renames it
    // to: ALBUMARTIST, TRACKNUMBER) and "=", where the joined text has "; ".
    const size_t further = AField.Values.empty() ? 0 : AField.Values.size() - 1;
    const size_t room = further * (4 + std::max<size_t>(AField.Key.size(), 12) + 1 - 2);
    return JoinedValues(AField.Values) + std::string(room, ' ');
}

int RestoreRepeatedComments(int AFd, const std::vector<TTagField>& AFields) {
    TCommentPlace place;
    std::string blob;
    TCommentList list;
    if (AFields.empty() || !LoadComments(AFd, place, blob, list)) return 0;
    std::string entries;
    uint32_t count = 0;
    for (const std::string_view entry : list.Entries) {
        const size_t eq = entry.find('=');
        const TTagField* field = nullptr;
        for (const TTagField& f : AFields)
            if (eq != std::string_view::npos && entry.substr(eq + 1) == CommentStandIn(f)) field = &f;
        // A stand-in becomes one comment per value, under the name the writer gave it.
        for (size_t i = 0; i < (field ? field->Values.size() : 1); ++i) {
            const std::string text = field ? std::string(entry.substr(0, eq + 1)) + field->Values[i] : std::string(entry);
            PutLe32(entries, uint32_t(text.size()));
            entries += text;
            ++count;
        }
    }
    if (count == list.Entries.size()) return 0;
    // The vendor text takes up what the stand-ins leave over, so nothing after moves.
    const size_t used = 4 + list.Vendor.size() + 4 + entries.size();
    if (used > list.End) return 0;  // no room: the stand-ins stay
    std::string rebuilt;
    PutLe32(rebuilt, uint32_t(list.Vendor.size() + list.End - used));
    rebuilt += list.Vendor;
    rebuilt.append(list.End - used, ' ');
    PutLe32(rebuilt, count);
    rebuilt += entries;
    blob.replace(place.Skip, list.End, rebuilt);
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
    TCommentPlace place;
    std::string blob;
    TCommentList list;
    if (!LoadComments(AFd, place, blob, list)) return {};
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string_view entry : list.Entries) {
        const size_t eq = entry.find('=');
        if (eq != std::string_view::npos && eq > 0) out.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    }
    return out;
}

}  // namespace vt
