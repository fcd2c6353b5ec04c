// ID3v2 tags read and written where the libraries' own reader and writer fall short:
// every value of a multi-valued text frame, a tag appended at the end of a file, the
// comment in a COMM frame, and a tag for a WAV file's "id3 " chunk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "media/transcode/TagField.h"

namespace vt::id3 {

// A text field under the libraries' name for it ("artist", "date", a TXXX description),
// with every value.
using TField = TTagField;

struct TReadTag {
    bool Found = false;
    bool Appended = false;  // at the end of the file (the libraries read only a tag at the start)
    std::vector<TField> Fields;
};

// The text fields (T***, TXXX and the comment) of the ID3v2.3 or 2.4 tag at the start of
// the open file, or else of one appended at its end (before an ID3v1 tag). Tags over
// 16 MiB, and frames compressed or encrypted, are passed over.
TReadTag ReadTag(int AFd);

struct TPicture {
    std::string Mime;
    uint8_t Type = 3;  // the front cover
    std::string Description;
    std::string_view Data;
};

// A whole ID3v2.4 tag (UTF-8): a frame per field (the comment as COMM, names without a
// frame of their own as TXXX), and the picture when there is one.
std::string BuildTag(const std::vector<TField>& AFields, const TPicture* APicture);

// Tidies the ID3v2.3/2.4 tag at the start of the open file in place, within its size:
// the comment a TXXX frame holds moves to a COMM frame, and in an ID3v2.4 tag the frame
// of each repeated field, written with its values joined by "; ", gets them as separate
// strings. 0 when done or nothing was to do; a negative errno when the file could not
// be read or written.
int TidyTag(int AFd, const std::vector<TField>& ARepeated);

// Appends the tag as an "id3 " chunk to the RIFF WAVE file open in AFd and updates the
// RIFF size. Files that are not plain RIFF WAVE, or would outgrow it, are left alone.
// 0, or a negative errno.
int AppendWavChunk(int AFd, const std::string& ATag);

}  // namespace vt::id3
