// Tags with several values: read back from the file where the libraries' readers lose
// them, copied with every value, and joined for formats that hold one value per tag.
#pragma once

#include <string>
#include <vector>

#include "media/transcode/TagField.h"

struct AVDictionary;
struct AVFormatContext;

namespace vt {

// A tag dictionary being built: freed unless moved into place; a failed set raises.
class TTagBuilder {
public:
    TTagBuilder() = default;
    TTagBuilder(const TTagBuilder&) = delete;
    TTagBuilder& operator=(const TTagBuilder&) = delete;
    ~TTagBuilder();
    void Set(const char* AKey, const char* AValue, int AFlags);
    const AVDictionary* Get() const { return FTags; }
    void MoveInto(AVDictionary** ATags);  // frees what ATags held

private:
    AVDictionary* FTags = nullptr;
};

// Opens a regular file (with AFlags such as O_RDONLY or O_RDWR), never a pipe or a
// device, which opening again would take data from or act on: the descriptor, or -1
// with errno (EINVAL: not a regular file).
int OpenRegular(const std::string& APath, int AFlags);

// Puts into an opened input's tags what the libraries' readers lose: every value of a
// tag given more than once (Vorbis comments of FLAC and Ogg files, ID3v2.4 frames), and
// the values of an ID3v2 tag appended at the end of the file, which win over the ID3v1
// tag's. APath is the local file; other kinds of input (pipes, devices) are not read.
void RestoreFileTags(AVFormatContext* AInput, const std::string& APath);

// Sets a tag to one value (none: removes it) where it stands; the others keep their
// order, where the library's av_dict_set would move the last one into its place.
void SetTag(AVDictionary** ATags, const char* AKey, const char* AValue);

// Copies the tags of ASrc whose names ADst lacks (ignoring case), a tag with several
// values with all of them; ASkipped names one tag left out.
void CopyTags(AVDictionary** ADst, const AVDictionary* ASrc, const char* ASkipped = nullptr);

// How an output format can hold a tag given several times: not at all (its values are
// joined), as several Vorbis comments, or as one ID3v2.4 frame with several strings. The
// muxers write one value per tag, so the values are put in after the trailer.
enum class TRepeatedTags { Joined, VorbisComments, Id3Frame };
TRepeatedTags RepeatedTagsOf(const char* AFormatName);

// Leaves one entry per tag given more than once, a stand-in for all its values (for an
// ID3v2 frame the values joined with "; ", for Vorbis comments CommentStandIn), and adds
// the tag with every value to ARepeated, once.
void CollapseRepeatedTags(AVDictionary** ATags, TRepeatedTags AHow, std::vector<TTagField>& ARepeated);

// Joins the values of each tag given more than once into one: "A; B".
void JoinRepeatedTags(AVDictionary** ATags);

}  // namespace vt
