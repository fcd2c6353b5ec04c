// The tag readers and in-place rewriters that work on files themselves: ID3v2 tags (at
// the start or appended), Vorbis comments of FLAC and Ogg files, the ID3v2 tidy of an
// MP3, the comments' restore and a WAV's ID3 chunk. The bytes go into a memory file.
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "FuzzSupport.h"
#include "media/transcode/Id3v2.h"
#include "media/transcode/VorbisComments.h"

using namespace vt;
using vt::fuzz::Check;

namespace {

off_t SizeOf(int AFd) {
    struct stat st;
    return ::fstat(AFd, &st) == 0 ? st.st_size : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    const int fd = fuzz::MemoryFileWith(AData, ASize);

    const id3::TReadTag tag = id3::ReadTag(fd);
    Check(tag.Found || tag.Fields.empty(), "fields come from a tag");
    std::vector<TTagField> fields = tag.Fields;
    for (const auto& [key, value] : ReadVorbisComments(fd)) fields.push_back({key, {value, value + "2"}});
    (void)id3::BuildTag(fields, nullptr);

    // The rewriters work in place: the file keeps its size.
    Check(id3::TidyTag(fd, fields) <= 0, "the tidy returns 0 or an error");
    Check(SizeOf(fd) == off_t(ASize), "the tidy keeps the size");
    Check(RestoreRepeatedComments(fd, fields) <= 0, "the restore returns 0 or an error");
    Check(SizeOf(fd) == off_t(ASize), "the restore keeps the size");
    Check(id3::AppendWavChunk(fd, "ID3\4") <= 0, "the chunk returns 0 or an error");
    Check(SizeOf(fd) >= off_t(ASize), "the chunk only appends");
    return 0;
}
