/*
 * Keeps tags with several values intact: each rewrite builds a fresh dictionary in a TTagBuilder
 * and moves it into place only at the end, so entries keep their order and a failed set leaves the
 * original dictionary as it was. SetInPlace is the rewrite behind SetTag, Replace and
 * CollapseRepeatedTags. RestoreFileTags reads the file's own Vorbis comments or ID3v2 frames and
 * puts back values the input's reader dropped. CopyTags, CollapseRepeatedTags and JoinRepeatedTags
 * then shape those dictionaries for an output format.
 */
#include "media/transcode/FileTags.h"

#include <cerrno>
#include <fcntl.h>
#include <set>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "media/base/FFEntryPoints.h"
#include "media/base/FFUtils.h"
#include "media/transcode/FFmpeg.h"
#include "media/transcode/Id3v2.h"
#include "media/transcode/VorbisComments.h"

namespace vt {

namespace {

void Set(AVDictionary** ATags, const char* AKey, const char* AValue, int AFlags) {
    // A negative return becomes an exception, so a builder being filled is freed by its destructor
    // instead of being moved half-built into place.
    if (ff::av_dict_set(ATags, AKey, AValue, AFlags) < 0) throw FFmpegException("Out of memory while copying tags");
}

}  // namespace

TTagBuilder::~TTagBuilder() { ff::av_dict_free(&FTags); }

void TTagBuilder::Set(const char* AKey, const char* AValue, int AFlags) { vt::Set(&FTags, AKey, AValue, AFlags); }

void TTagBuilder::MoveInto(AVDictionary** ATags) {
    // The destination's old dictionary is freed before it takes FTags; FTags is cleared so the
    // destructor does not free what was handed over.
    ff::av_dict_free(ATags);
    *ATags = FTags;
    FTags = nullptr;
}

namespace {

// Entries after a removed or replaced one keep their order: the library's own
// av_dict_set moves the last entry into the freed place, which would turn the order of
// a tag's values around.
void SetInPlace(AVDictionary** ATags, const char* AKey, const std::vector<std::string>& AValues) {
    // The first entry matching AKey (ignoring case) is replaced by every value in AValues at its
    // position, later matches are dropped, and with no match the values go at the end; empty
    // AValues removes the tag. Example: a, artist=X, b, artist=Y with {P, Q} gives a, artist=P,
    // artist=Q, b.
    TTagBuilder out;
    bool placed = false;
    auto place = [&] {
        for (const std::string& v : AValues) out.Set(AKey, v.c_str(), AV_DICT_MULTIKEY);
        placed = true;
    };
    const AVDictionaryEntry* e = nullptr;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so this visits them all in
    // order.
    while ((e = ff::av_dict_get(*ATags, "", e, AV_DICT_IGNORE_SUFFIX))) {
        if (strcasecmp(e->key, AKey) != 0)
            out.Set(e->key, e->value, AV_DICT_MULTIKEY);
        else if (!placed)
            place();
    }
    if (!placed) place();
    out.MoveInto(ATags);
}

// The dictionary of the input that holds a tag: the file's, or its first audio stream's
// (Ogg keeps them there); the file's when neither does.
AVDictionary** HolderOf(AVFormatContext* AInput, const std::string& AKey, std::string& AName) {
    // The file's dictionary is searched first, then only the first audio stream's; av_dict_get
    // without AV_DICT_MATCH_CASE ignores case.
    std::vector<AVDictionary**> places{&AInput->metadata};
    for (unsigned i = 0; i < AInput->nb_streams; ++i)
        if (AInput->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            places.push_back(&AInput->streams[i]->metadata);
            break;
        }
    for (AVDictionary** d : places)
        if (const AVDictionaryEntry* e = ff::av_dict_get(*d, AKey.c_str(), nullptr, 0)) {
            AName = e->key;  // the spelling the reader chose
            return d;
        }
    AName = AKey;
    return places.front();
}

// Replaces a tag's value(s) by AValues.
void Replace(AVFormatContext* AInput, const std::string& AKey, const std::vector<std::string>& AValues) {
    std::string name;
    AVDictionary** tags = HolderOf(AInput, AKey, name);
    SetInPlace(tags, name.c_str(), AValues);
}

}  // namespace

int OpenRegular(const std::string& APath, int AFlags) {
    struct stat st;
    // Checking the path before opening keeps a FIFO or device from being opened at all; O_NONBLOCK
    // keeps the open from waiting should the path become a FIFO between stat and open.
    if (::stat(APath.c_str(), &st) != 0) return -1;
    const int fd = S_ISREG(st.st_mode) ? ::open(APath.c_str(), AFlags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY) : -1;
    // The fstat checks the opened descriptor itself, since the path may have been swapped after
    // the stat.
    if (fd < 0 || (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))) {
        // EINVAL is set only when the stat found a non-regular file; a failed open of a regular
        // file keeps open's errno.
        if (fd < 0 && !S_ISREG(st.st_mode)) errno = EINVAL;
        return fd;
    }
    ::close(fd);
    errno = EINVAL;  // replaced by another kind of file meanwhile
    return -1;
}

void SetTag(AVDictionary** ATags, const char* AKey, const char* AValue) {
    SetInPlace(ATags, AKey, AValue ? std::vector<std::string>{AValue} : std::vector<std::string>{});
}

void RestoreFileTags(AVFormatContext* AInput, const std::string& APath) {
    const std::string_view format = AInput->iformat->name;
    const bool vorbis = format == "flac" || format == "ogg";
    // Only FLAC, Ogg and MP3 inputs are read back; any other format returns with the tags
    // untouched.
    if (!vorbis && format != "mp3") return;
    const int fd = OpenRegular(APath, O_RDONLY);
    if (fd < 0) return;
    struct TClose {
        int Fd;
        ~TClose() { ::close(Fd); }
    } closer{fd};
    if (vorbis) {
        // Only tags given more than once: the libraries read the rest as they are.
        std::vector<TTagField> fields;
        // Grouping by name ignoring case collects every value of a comment given several times
        // into one field.
        for (auto& [key, value] : ReadVorbisComments(fd)) AddTagValues(fields, key, {value});
        for (const TTagField& f : fields)
            if (f.Values.size() > 1) Replace(AInput, f.Key, f.Values);
        return;
    }
    const id3::TReadTag tag = id3::ReadTag(fd);
    for (const id3::TField& f : tag.Fields)
        if (tag.Appended || f.Values.size() > 1) Replace(AInput, f.Key, f.Values);
}

void CopyTags(AVDictionary** ADst, const AVDictionary* ASrc, const char* ASkipped) {
    std::set<std::string> had;  // names ADst held before: those stay as they are
    const AVDictionaryEntry* e = nullptr;
    while ((e = ff::av_dict_get(*ADst, "", e, AV_DICT_IGNORE_SUFFIX))) had.insert(LowerCase(e->key));
    e = nullptr;
    while ((e = ff::av_dict_get(ASrc, "", e, AV_DICT_IGNORE_SUFFIX))) {
        // Names added by this loop are not in had, so each further value of a multi-valued source
        // tag is added too, with AV_DICT_MULTIKEY.
        if ((ASkipped && strcasecmp(e->key, ASkipped) == 0) || had.count(LowerCase(e->key))) continue;
        Set(ADst, e->key, e->value, AV_DICT_MULTIKEY);
    }
}

TRepeatedTags RepeatedTagsOf(const char* AFormatName) {
    const std::string_view name = AFormatName;
    if (name == "ogg" || name == "oga" || name == "opus" || name == "spx" || name == "flac")
        return TRepeatedTags::VorbisComments;
    return name == "mp3" ? TRepeatedTags::Id3Frame : TRepeatedTags::Joined;
}

void CollapseRepeatedTags(AVDictionary** ATags, TRepeatedTags AHow, std::vector<TTagField>& ARepeated) {
    std::vector<TTagField> fields;
    const AVDictionaryEntry* e = nullptr;
    while ((e = ff::av_dict_get(*ATags, "", e, AV_DICT_IGNORE_SUFFIX))) AddTagValues(fields, e->key, {e->value});
    for (const TTagField& f : fields) {
        if (f.Values.size() < 2) continue;
        // Each tag with two or more values is cut down to one entry at its first place.
        SetInPlace(ATags, f.Key.c_str(), {AHow == TRepeatedTags::VorbisComments ? CommentStandIn(f) : JoinedValues(f.Values)});
        bool known = false;
        // ARepeated may already hold the tag from an earlier call, so it is added only when no
        // entry has that name ignoring case.
        for (const TTagField& r : ARepeated) known = known || strcasecmp(r.Key.c_str(), f.Key.c_str()) == 0;
        if (!known) ARepeated.push_back(f);
    }
}

void JoinRepeatedTags(AVDictionary** ATags) {
    TTagBuilder out;
    const AVDictionaryEntry* e = nullptr;
    bool any = false;
    while ((e = ff::av_dict_get(*ATags, "", e, AV_DICT_IGNORE_SUFFIX))) {
        // The lookup ignores case, so artist=A, Artist=B become one entry artist="A; B", the
        // separator and value appended to the first.
        if (ff::av_dict_get(out.Get(), e->key, nullptr, 0)) {
            out.Set(e->key, "; ", AV_DICT_APPEND);
            out.Set(e->key, e->value, AV_DICT_APPEND);
            any = true;
        } else {
            out.Set(e->key, e->value, 0);
        }
    }
    // With nothing repeated, the builder is freed and ATags keeps its own dictionary.
    if (any) out.MoveInto(ATags);
}

}  // namespace vt
