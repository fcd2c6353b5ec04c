/*
 * Reads and writes ID3v2 tags directly through a file descriptor. FindTag locates a tag at the
 * start of a file or appended before its end, ParseFrames splits the tag's bytes into frames, and
 * FieldOf with DecodeStrings turns text frames into UTF-8 fields holding every value. BuildTag
 * assembles a new ID3v2.4 tag of UTF-8 frames, TidyTag rewrites the tag at a file's start without
 * changing its size, and AppendWavChunk adds a tag to a RIFF WAVE file as a chunk.
 */
#include "media/transcode/Id3v2.h"

#include <cerrno>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "media/base/FFUtils.h"

namespace vt::id3 {

namespace {

// 16u << 20 is 16 MiB, a bound on the buffer allocated for a size read from the file.
constexpr uint32_t kMaxTag = 16u << 20;  // larger tags are not read
// Tag headers, footers and frame headers are all ten bytes.
constexpr size_t kHeader = 10;

// Frames and the libraries' names for them; TYER is ID3v2.3's year.
struct TFrameName {
    const char* Id;
    const char* Key;
};
// TDRC and TYER both read as "date"; FrameOfKey skips TYER, so "date" is always written as TDRC.
constexpr TFrameName kFrames[] = {
    {"TIT2", "title"},     {"TPE1", "artist"},     {"TALB", "album"},       {"TPE2", "album_artist"},
    {"TDRC", "date"},      {"TYER", "date"},       {"TRCK", "track"},       {"TPOS", "disc"},
    {"TCON", "genre"},     {"TCOM", "composer"},   {"TPE3", "performer"},   {"TPUB", "publisher"},
    {"TCOP", "copyright"}, {"TENC", "encoded_by"}, {"TLAN", "language"},    {"TSSE", "encoder"},
};

const char* KeyOfFrame(std::string_view AId) {
    for (const TFrameName& f : kFrames)
        if (AId == f.Id) return f.Key;
    return nullptr;
}

const char* FrameOfKey(const std::string& AKey) {
    for (const TFrameName& f : kFrames)
        if (strcasecmp(AKey.c_str(), f.Key) == 0 && std::strcmp(f.Id, "TYER") != 0) return f.Id;
    return nullptr;
}

// Four bytes of seven bits each, the high bit of every byte ignored: 00 00 02 01 gives 2 << 7 | 1
// = 257, and the largest value is 2^28 - 1.
uint32_t SyncSafe(const char* p) {
    return uint32_t(p[0] & 0x7f) << 21 | uint32_t(p[1] & 0x7f) << 14 | uint32_t(p[2] & 0x7f) << 7 | uint32_t(p[3] & 0x7f);
}
// A plain big-endian size, as ID3v2.3 frame headers use.
uint32_t Be32(const char* p) {
    return uint32_t(uint8_t(p[0])) << 24 | uint32_t(uint8_t(p[1])) << 16 | uint32_t(uint8_t(p[2])) << 8 | uint8_t(p[3]);
}
// Always four bytes; bits of a value of 2^28 or more are lost.
void PutSyncSafe(std::string& AOut, uint32_t v) {
    for (int s = 21; s >= 0; s -= 7) AOut += char((v >> s) & 0x7f);
}
void PutBe32(std::string& AOut, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) AOut += char((v >> s) & 0xff);
}

// Undoes the unsynchronisation scheme: a zero byte after 0xFF was inserted by the writer.
std::string Resynchronise(std::string_view AData) {
    // Only one zero is dropped per 0xFF: FF 00 E0 becomes FF E0, and FF 00 00 becomes FF 00.
    std::string out;
    out.reserve(AData.size());
    for (size_t i = 0; i < AData.size(); ++i) {
        out += AData[i];
        if (uint8_t(AData[i]) == 0xff && i + 1 < AData.size() && AData[i + 1] == 0) ++i;
    }
    return out;
}

// One to four bytes by size of the code point: 0xE9 gives C3 A9.
void PutUtf8(std::string& AOut, uint32_t c) {
    if (c < 0x80) {
        AOut += char(c);
    } else if (c < 0x800) {
        AOut += char(0xc0 | c >> 6), AOut += char(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        AOut += char(0xe0 | c >> 12), AOut += char(0x80 | ((c >> 6) & 0x3f)), AOut += char(0x80 | (c & 0x3f));
    } else {
        AOut += char(0xf0 | c >> 18), AOut += char(0x80 | ((c >> 12) & 0x3f));
        AOut += char(0x80 | ((c >> 6) & 0x3f)), AOut += char(0x80 | (c & 0x3f));
    }
}

// The strings of a text in one of the four encodings, as UTF-8, split at the terminators.
std::vector<std::string> DecodeStrings(uint8_t AEncoding, std::string_view AText) {
    // Starts with one empty string and opens a new one at each terminator; empty strings in the
    // middle stay, trailing ones are removed, so an empty text gives no strings.
    std::vector<std::string> out(1);
    if (AEncoding == 1 || AEncoding == 2) {
        bool bigEndian = AEncoding == 2;
        bool start = true;
        // A final odd byte is ignored.
        for (size_t i = 0; i + 1 < AText.size(); i += 2) {
            uint32_t u = bigEndian ? uint32_t(uint8_t(AText[i])) << 8 | uint8_t(AText[i + 1])
                                   : uint32_t(uint8_t(AText[i + 1])) << 8 | uint8_t(AText[i]);
            // Only encoding 1 may start a string with a byte-order mark; a mark read as 0xFFFE
            // means the bytes are in the other order, so the order is flipped for the rest of the
            // text.
            if (start && AEncoding == 1 && (u == 0xfeff || u == 0xfffe)) {  // each string may have a BOM
                if (u == 0xfffe) bigEndian = !bigEndian;
                start = false;
                continue;
            }
            start = false;
            if (u == 0) {
                out.emplace_back();
                start = true;
                continue;
            }
            // A high surrogate followed by a low one is joined: D83D DE00 gives 0x10000 + (0x3D <<
            // 10) + 0x200 = 0x1F600. An unpaired surrogate is written as it stands.
            if (u >= 0xd800 && u < 0xdc00 && i + 3 < AText.size()) {
                const uint32_t lo = bigEndian ? uint32_t(uint8_t(AText[i + 2])) << 8 | uint8_t(AText[i + 3])
                                              : uint32_t(uint8_t(AText[i + 3])) << 8 | uint8_t(AText[i + 2]);
                if (lo >= 0xdc00 && lo < 0xe000) {
                    u = 0x10000 + ((u - 0xd800) << 10) + (lo - 0xdc00);
                    i += 2;
                }
            }
            PutUtf8(out.back(), u);
        }
    } else {
        // Encoding 0 maps each byte to the same code point; encoding 3 is copied as it is.
        for (char c : AText) {
            if (c == 0)
                out.emplace_back();
            else if (AEncoding == 0)
                PutUtf8(out.back(), uint8_t(c));  // Latin-1
            else
                out.back() += c;
        }
    }
    while (!out.empty() && out.back().empty()) out.pop_back();  // the terminator at the end
    return out;
}

struct TFrame {
    std::string Id;
    std::string Body;  // after the frame header, resynchronised, without a data length
    std::string Raw;   // header and body as they are in the file
    bool Readable = true;  // neither compressed nor encrypted
};

// The frames of a tag (its bytes after the header, extended header included).
std::vector<TFrame> ParseFrames(std::string_view ATag, int AVersion, uint8_t AFlags) {
    std::vector<TFrame> frames;
    size_t at = 0;
    // Header flag 0x40: the frames start after it, at its syncsafe size in ID3v2.4, or four bytes
    // plus its big-endian size in ID3v2.3.
    if (AFlags & 0x40) {  // an extended header
        if (ATag.size() < 4) return frames;
        at = AVersion == 4 ? SyncSafe(ATag.data()) : 4 + Be32(ATag.data());
    }
    while (at + kHeader <= ATag.size()) {
        const std::string_view head = ATag.substr(at, kHeader);
        if (head[0] == 0) break;  // padding
        const uint32_t size = AVersion == 4 ? SyncSafe(head.data() + 4) : Be32(head.data() + 4);
        // The loop guarantees at + kHeader fits, so this subtraction cannot wrap, and a frame
        // running past the tag ends the parse.
        if (size > ATag.size() - at - kHeader) break;
        TFrame f;
        f.Id.assign(head.substr(0, 4));
        // Raw keeps the file's bytes so TidyTag can copy an untouched frame as it was.
        f.Raw.assign(ATag.substr(at, kHeader + size));
        std::string_view body = ATag.substr(at + kHeader, size);
        const uint8_t flags = uint8_t(head[9]);
        if (AVersion == 4) {
            // Frame flags in ID3v2.4: 0x08 compressed, 0x04 encrypted, 0x02 unsynchronised, 0x01 a
            // four-byte data length before the data.
            f.Readable = !(flags & 0x0c);
            std::string plain;
            // plain owns the resynchronised bytes, so body stays valid until it is copied into
            // f.Body.
            if (flags & 0x02) body = plain = Resynchronise(body);
            if ((flags & 0x01) && body.size() >= 4) body.remove_prefix(4);
            f.Body.assign(body);
        } else {
            // In ID3v2.3, 0x80 marks compression and 0x40 encryption; unsynchronisation applies to
            // the whole tag, undone by ReadTag.
            f.Readable = !(flags & 0xc0);
            f.Body.assign(body);
        }
        frames.push_back(std::move(f));
        at += kHeader + size;
    }
    return frames;
}

// A text frame's field, or nothing for other frames.
bool FieldOf(const TFrame& AFrame, TField& AField) {
    // The body's first byte is the text encoding; only values 0 to 3 are decoded.
    if (!AFrame.Readable || AFrame.Body.empty()) return false;
    const uint8_t enc = uint8_t(AFrame.Body[0]);
    if (enc > 3) return false;
    const std::string_view text = std::string_view(AFrame.Body).substr(1);
    if (AFrame.Id == "TXXX") {
        std::vector<std::string> s = DecodeStrings(enc, text);
        // The first string of a TXXX frame is its name and the rest are values; at least one value
        // and a non-empty name are needed.
        if (s.size() < 2 || s[0].empty()) return false;
        AField.Key = s[0];
        AField.Values.assign(s.begin() + 1, s.end());
        return true;
    }
    if (AFrame.Id == "COMM") {  // language, then a description: only the comment without one
        // The three bytes of the language come before the description.
        if (text.size() < 3) return false;
        std::vector<std::string> s = DecodeStrings(enc, text.substr(3));
        if (s.size() < 2 || !s[0].empty()) return false;
        AField.Key = "comment";
        AField.Values.assign(s.begin() + 1, s.end());
        return true;
    }
    const char* key = KeyOfFrame(AFrame.Id);
    if (!key) return false;
    AField.Key = key;
    AField.Values = DecodeStrings(enc, text);
    return !AField.Values.empty();
}

// Where a tag starts: at 0, or appended before the end (and an ID3v1 tag). -1 for none.
int64_t FindTag(int AFd, bool& AAppended, std::string& AHeader) {
    AAppended = false;
    // A header at offset 0 wins; otherwise a footer is looked for at the end.
    if (ReadAt(AFd, 0, kHeader, AHeader) && AHeader.compare(0, 3, "ID3") == 0) return 0;
    struct stat st;
    if (::fstat(AFd, &st) != 0) return -1;
    std::string v1;
    int64_t end = st.st_size;
    // A 128-byte ID3v1 tag starting "TAG" is stepped over, so an appended ID3v2 tag ends just
    // before it.
    if (end >= 128 && ReadAt(AFd, uint64_t(end - 128), 3, v1) && v1 == "TAG") end -= 128;
    std::string footer;
    if (end < int64_t(2 * kHeader) || !ReadAt(AFd, uint64_t(end) - kHeader, kHeader, footer) ||
        footer.compare(0, 3, "3DI") != 0)
        return -1;
    // The footer's size excludes both header and footer: in a 1000-byte file without ID3v1 and
    // with size 100, the tag starts at 1000 - 20 - 100 = 880.
    const int64_t start = end - int64_t(2 * kHeader) - SyncSafe(footer.data() + 6);
    if (start < 0 || !ReadAt(AFd, uint64_t(start), kHeader, AHeader) || AHeader.compare(0, 3, "ID3") != 0) return -1;
    AAppended = true;
    return start;
}

// A frame's header and body in the tag's version.
std::string FrameBytes(const char* AId, const std::string& ABody, int AVersion) {
    std::string out(AId, 4);
    if (AVersion == 4)
        PutSyncSafe(out, uint32_t(ABody.size()));
    else
        PutBe32(out, uint32_t(ABody.size()));
    // Two zero flag bytes: nothing compressed, encrypted or unsynchronised.
    out.append(2, '\0');
    return out + ABody;
}

// The comment of a TXXX "comment" frame as a COMM frame, its text bytes unchanged.
bool CommentFrame(const TFrame& ATxxx, int AVersion, std::string& AOut) {
    if (!ATxxx.Readable || ATxxx.Body.size() < 2) return false;
    const uint8_t enc = uint8_t(ATxxx.Body[0]);
    const bool wide = enc == 1 || enc == 2;
    // The description ends at the first terminator (aligned for UTF-16).
    size_t end = 1;
    if (wide) {
        while (end + 1 < ATxxx.Body.size() && (ATxxx.Body[end] || ATxxx.Body[end + 1])) end += 2;
    } else {
        while (end < ATxxx.Body.size() && ATxxx.Body[end]) ++end;
    }
    const std::vector<std::string> desc = DecodeStrings(enc, std::string_view(ATxxx.Body).substr(1, end - 1));
    // Exactly one decoded string equal to "comment" ignoring case is needed; an empty description
    // decodes to none and is refused.
    if (desc.size() != 1 || strcasecmp(desc[0].c_str(), "comment") != 0) return false;
    const size_t valueAt = end + (wide ? 2 : 1);
    if (valueAt > ATxxx.Body.size()) return false;
    std::string body(1, char(enc));
    body += "eng";
    // The text encoding is kept, so the value bytes copied after this empty description need no
    // conversion.
    body.append(wide ? 2 : 1, '\0');  // no description
    body.append(ATxxx.Body, valueAt, std::string::npos);
    AOut = FrameBytes("COMM", body, AVersion);
    return true;
}

}  // namespace

TReadTag ReadTag(int AFd) {
    TReadTag result;
    std::string header;
    bool appended = false;
    const int64_t start = FindTag(AFd, appended, header);
    if (start < 0) return result;
    // Byte 3 is the major version and byte 5 the flags; the syncsafe size at byte 6 excludes the
    // ten-byte header.
    const int version = header[3];
    const uint8_t flags = uint8_t(header[5]);
    const uint32_t size = SyncSafe(header.data() + 6);
    std::string tag;
    if ((version != 3 && version != 4) || size > kMaxTag || !ReadAt(AFd, uint64_t(start) + kHeader, size, tag))
        return result;
    // Flag 0x80 in ID3v2.3 means the whole tag is unsynchronised; ID3v2.4 marks it per frame
    // instead.
    if (version == 3 && (flags & 0x80)) tag = Resynchronise(tag);
    result.Found = true;
    result.Appended = appended;
    for (const TFrame& f : ParseFrames(tag, version, flags)) {
        TField field;
        if (!FieldOf(f, field)) continue;
        // A field given in several frames (which the standard does not allow) keeps them all.
        AddTagValues(result.Fields, field.Key, field.Values);
    }
    return result;
}

std::string BuildTag(const std::vector<TField>& AFields, const TPicture* APicture) {
    std::string frames;
    for (const TField& f : AFields) {
        if (f.Values.empty()) continue;
        std::string body(1, '\3');  // UTF-8
        const char* id = FrameOfKey(f.Key);
        if (strcasecmp(f.Key.c_str(), "comment") == 0) {
            id = "COMM";
            body += "eng";
            body += '\0';
        } else if (!id) {
            id = "TXXX";
            body += f.Key;
            body += '\0';
        }
        // std::string_view("", 1) is a single NUL, so {A, B} becomes A, NUL, B.
        body += JoinedValues(f.Values, std::string_view("", 1));  // ID3v2.4 separates values by NUL
        frames += FrameBytes(id, body, 4);
    }
    if (APicture) {
        std::string body(1, '\3');
        body += APicture->Mime;
        body += '\0';
        body += char(APicture->Type);
        body += APicture->Description;
        body += '\0';
        body.append(APicture->Data);
        frames += FrameBytes("APIC", body, 4);
    }
    // Version 4, then two zero bytes for revision and flags; the syncsafe size that follows counts
    // only the frames.
    std::string tag = "ID3\4";
    tag.append(2, '\0');
    PutSyncSafe(tag, uint32_t(frames.size()));
    return tag + frames;
}

int TidyTag(int AFd, const std::vector<TField>& ARepeated) {
    std::string header, tag;
    if (!ReadAt(AFd, 0, kHeader, header) || header.compare(0, 3, "ID3") != 0) return 0;
    const int version = header[3];
    const uint8_t flags = uint8_t(header[5]);
    const uint32_t size = SyncSafe(header.data() + 6);
    // Unsynchronised or extended tags are left as they are: none of ours is either.
    if ((version != 3 && version != 4) || (flags & 0xc0) || size > kMaxTag) return 0;
    if (!ReadAt(AFd, kHeader, size, tag)) return -EIO;

    std::string out;
    bool changed = false;
    for (const TFrame& f : ParseFrames(tag, version, flags)) {
        std::string comment;
        if (f.Id == "TXXX" && CommentFrame(f, version, comment)) {
            out += comment;
            changed = true;
            continue;
        }
        TField field;
        const TField* repeated = nullptr;
        // Only a single-valued ID3v2.4 text frame equal to a repeated field's values joined by ";
        // " is rewritten; if several entries match, the last wins.
        if (version == 4 && f.Id[0] == 'T' && FieldOf(f, field) && field.Values.size() == 1)
            for (const TField& r : ARepeated)
                if (strcasecmp(r.Key.c_str(), field.Key.c_str()) == 0 && JoinedValues(r.Values) == field.Values[0])
                    repeated = &r;
        if (!repeated) {
            out += f.Raw;
            continue;
        }
        std::string body(1, '\3');  // UTF-8
        // A TXXX frame keeps its name as the description before the values.
        if (f.Id == "TXXX") body += field.Key + std::string(1, '\0');
        body += JoinedValues(repeated->Values, std::string_view("", 1));
        out += FrameBytes(f.Id.c_str(), body, 4);
        changed = true;
    }
    // A tag that would grow is left alone, since the audio right after it must not move.
    if (!changed || out.size() > size) return 0;
    out.resize(size, '\0');  // the rest becomes padding: the audio stays where it is
    return WriteAt(AFd, kHeader, out) ? 0 : -errno;
}

int AppendWavChunk(int AFd, const std::string& ATag) {
    std::string head;
    // The first 12 bytes must read "RIFF", a size and "WAVE".
    if (!ReadAt(AFd, 0, 12, head) || head.compare(0, 4, "RIFF") != 0 || head.compare(8, 4, "WAVE") != 0) return 0;
    struct stat st;
    if (::fstat(AFd, &st) != 0) return -errno;
    uint64_t end = uint64_t(st.st_size);
    std::string chunk;
    // An odd file length gets one zero byte first, so the chunk begins at an even offset.
    if (end % 2) chunk += '\0';  // chunks start on even offsets
    chunk += "id3 ";
    // The chunk size is 32-bit little-endian and excludes the pad byte added after odd data.
    for (int s = 0; s < 32; s += 8) chunk += char((ATag.size() >> s) & 0xff);
    chunk += ATag;
    if (ATag.size() % 2) chunk += '\0';
    // The RIFF size counts everything after its own eight bytes: a 1000-byte file with a 101-byte
    // tag adds 8 + 101 + 1 = 110 bytes, giving 1102.
    const uint64_t riff = end + chunk.size() - 8;
    if (riff > 0xffffffffu) return 0;  // a RIFF file cannot hold it
    std::string size;
    for (int s = 0; s < 32; s += 8) size += char((riff >> s) & 0xff);
    // The chunk goes in first, the size at offset 4 after it; on failure the file is cut back to
    // its old length.
    if (!WriteAt(AFd, end, chunk) || !WriteAt(AFd, 4, size)) {
        // EIO stands in when the failed write left errno at zero.
        const int e = errno ? errno : EIO;
        if (::ftruncate(AFd, off_t(end)) != 0) { /* the size field still says the old length */ }
        return -e;
    }
    return 0;
}

}  // namespace vt::id3
