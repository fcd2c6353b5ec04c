// Vorbis comments as a file holds them. The libraries' reader joins the values of a
// field given more than once ("Alice;Bob"), which cannot be told from one value that
// holds a semicolon; this reads every value.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "media/transcode/TagField.h"

namespace vt {

// The comments ("KEY", "value", in the file's order) of a FLAC file (after an ID3v2 tag,
// if any) or of the first stream of an Ogg file (Vorbis or Opus). Empty for other files,
// and where the comments are damaged or larger than 16 MiB.
std::vector<std::pair<std::string, std::string>> ReadVorbisComments(int AFd);

// What a muxer is given for a tag with several values, as Vorbis comment writers keep one
// value per name: the values joined with "; ", padded with spaces so that the comments
// with every value, put back by RestoreRepeatedComments, take no more room.
std::string CommentStandIn(const TTagField& AField);

// Puts every value of the repeated tags back into the comments of the FLAC or Ogg file
// (Vorbis, Opus) open in AFd, where a comment holds a field's stand-in, in place (the
// vendor text absorbs what is left over; Ogg pages get their checksums again). 0 when
// done or nothing was to do, a negative errno when the file could not be read or written.
int RestoreRepeatedComments(int AFd, const std::vector<TTagField>& AFields);

}  // namespace vt
