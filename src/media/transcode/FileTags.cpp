#include "FileTags.h"

#include <cerrno>
#include <fcntl.h>
#include <set>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "FFEntryPoints.h"
#include "FFUtils.h"
#include "FFmpeg.h"
#include "Id3v2.h"
#include "VorbisComments.h"

namespace vt {

namespace {

void Set(AVDictionary** ATags, const char* AKey, const char* AValue, int AFlags) {
    if (ff::av_dict_set(ATags, AKey, AValue, AFlags) < 0) throw FFmpegException("Out of memory while copying tags");
}

// Entries after a removed or replaced one keep their order: the library's own
// av_dict_set moves the last entry into the freed place, which would turn the order of
// a tag's values around.
void SetInPlace(AVDictionary** ATags, const char* AKey, const std::vector<std::string>& AValues) {
    AVDictionary* out = nullptr;
    struct TFree {
        AVDictionary** D;
        ~TFree() { ff::av_dict_free(D); }
    } guard{&out};
    bool placed = false;
    auto place = [&] {
        for (const std::string& v : AValues) Set(&out, AKey, v.c_str(), AV_DICT_MULTIKEY);
        placed = true;
    };
    const AVDictionaryEntry* e = nullptr;
    while ((e = ff::av_dict_get(*ATags, "", e, AV_DICT_IGNORE_SUFFIX))) {
        if (strcasecmp(e->key, AKey) != 0)
            Set(&out, e->key, e->value, AV_DICT_MULTIKEY);
        else if (!placed)
            place();
    }
    if (!placed) place();
    ff::av_dict_free(ATags);
    *ATags = out;
    out = nullptr;
}

// The dictionary of the input that holds a tag: the file's, or its first audio stream's
// (Ogg keeps them there); the file's when neither does.
AVDictionary** HolderOf(AVFormatContext* AInput, const std::string& AKey, std::string& AName) {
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

// Regular files only: opening a pipe or a device a second time would take its data.
int OpenRegular(const std::string& APath) {
    struct stat st;
    if (::stat(APath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    const int fd = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

void SetTag(AVDictionary** ATags, const char* AKey, const char* AValue) {
    SetInPlace(ATags, AKey, AValue ? std::vector<std::string>{AValue} : std::vector<std::string>{});
}

void RestoreFileTags(AVFormatContext* AInput, const std::string& APath) {
    const std::string_view format = AInput->iformat->name;
    const bool vorbis = format == "flac" || format == "ogg";
    if (!vorbis && format != "mp3") return;
    const int fd = OpenRegular(APath);
    if (fd < 0) return;
    struct TClose {
        int Fd;
        ~TClose() { ::close(Fd); }
    } closer{fd};
    if (vorbis) {
        // Only tags given more than once: the libraries read the rest as they are.
        std::vector<id3::TField> fields;
        for (auto& [key, value] : ReadVorbisComments(fd)) {
            id3::TField* same = nullptr;
            for (id3::TField& f : fields)
                if (strcasecmp(f.Key.c_str(), key.c_str()) == 0) same = &f;
            if (same)
                same->Values.push_back(value);
            else
                fields.push_back({key, {value}});
        }
        for (const id3::TField& f : fields)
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
    while ((e = ff::av_dict_get(*ATags, "", e, AV_DICT_IGNORE_SUFFIX))) {
        TTagField* same = nullptr;
        for (TTagField& f : fields)
            if (strcasecmp(f.Key.c_str(), e->key) == 0) same = &f;
        if (same)
            same->Values.push_back(e->value);
        else
            fields.push_back({e->key, {e->value}});
    }
    for (const TTagField& f : fields) {
        if (f.Values.size() < 2) continue;
        std::string standIn;
        if (AHow == TRepeatedTags::VorbisComments) {
            standIn = CommentStandIn(f);
        } else {
            for (size_t i = 0; i < f.Values.size(); ++i) standIn += (i ? "; " : "") + f.Values[i];
        }
        SetInPlace(ATags, f.Key.c_str(), {standIn});
        bool known = false;
        for (const TTagField& r : ARepeated) known = known || strcasecmp(r.Key.c_str(), f.Key.c_str()) == 0;
        if (!known) ARepeated.push_back(f);
    }
}

void JoinRepeatedTags(AVDictionary** ATags) {
    AVDictionary* out = nullptr;
    struct TFree {
        AVDictionary** D;
        ~TFree() { ff::av_dict_free(D); }
    } guard{&out};
    const AVDictionaryEntry* e = nullptr;
    bool any = false;
    while ((e = ff::av_dict_get(*ATags, "", e, AV_DICT_IGNORE_SUFFIX))) {
        if (ff::av_dict_get(out, e->key, nullptr, 0)) {
            Set(&out, e->key, "; ", AV_DICT_APPEND);
            Set(&out, e->key, e->value, AV_DICT_APPEND);
            any = true;
        } else {
            Set(&out, e->key, e->value, 0);
        }
    }
    if (!any) return;
    ff::av_dict_free(ATags);
    *ATags = out;
    out = nullptr;
}

}  // namespace vt
