// A song's tags and its front cover carried into the outputs. The tags get the
// libraries' common names, so each muxer finds them (ID3v2 frames, iTunes atoms, Vorbis
// comments, RIFF INFO). The cover goes in as one attached-picture packet where the
// muxer takes a picture stream (MP3, MP4/M4A, FLAC), or as a METADATA_BLOCK_PICTURE
// comment on the audio stream where it does not (Ogg Vorbis, Opus).
//
// Runs on the run's thread, during the set-up (SetupRun): CarryTagsAndCover before
// the output files are made, WriteCovers right after their headers.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string_view>
#include <strings.h>
#include <unistd.h>

#include "media/base/FFLog.h"
#include "media/base/FFUtils.h"
#include "media/transcode/FFmpeg.h"
#include "media/transcode/FileTags.h"
#include "media/transcode/Id3v2.h"
#include "media/transcode/VorbisComments.h"

namespace vt {

namespace {

// The names the muxers know, and what sources call them otherwise (Vorbis comments,
// APE tags, WMA attributes) when their demuxers leave the names as they found them.
constexpr const char* CommonTags[] = {"title", "artist", "album", "album_artist", "date",
                                      "track", "disc",   "genre", "comment"};
struct TTagAlias {
    const char* Name;  // lower case
    const char* Common;
    bool Kept = false;  // stays beside the common name
};
constexpr TTagAlias TagAliases[] = {
    {"albumartist", "album_artist"}, {"album artist", "album_artist"}, {"wm/albumartist", "album_artist"},
    {"wm/albumtitle", "album"},      {"tracknumber", "track"},        {"wm/tracknumber", "track"},
    {"discnumber", "disc"},          {"wm/partofset", "disc"},        {"wm/year", "date"},
    {"wm/genre", "genre"},
    // "year" is also what the output records set, under that name.
    {"year", "date", true},
};
// Totals kept apart from their numbers; MP3 and MP4 hold "number/total".
constexpr TTagAlias TagTotals[] = {
    {"tracktotal", "track"}, {"totaltracks", "track"}, {"disctotal", "disc"}, {"totaldiscs", "disc"}};
// Never copied: pictures inside Vorbis comments that the demuxer could not read, and
// the source's stated length (ID3v2 TLEN), which a cut or a join makes wrong.
constexpr const char* DroppedTags[] = {"metadata_block_picture", "coverart", "coverartmime", "tlen"};

template <size_t N>
bool Listed(const char* const (&AList)[N], const std::string& AKey) {
    for (const char* k : AList)
        if (AKey == k) return true;
    return false;
}

// The tags under their common names; other tags stay as they are. Where a source gives
// a tag twice (common name and alias), the common name wins; a tag given several times
// under one name keeps every value.
void NormaliseTags(AVDictionary** AMeta) {
    if (!*AMeta) return;
    TTagBuilder out;
    std::map<std::string, std::string> from;  // the name each tag of out was taken from
    // A tag is taken unless another name gave it already; the same name adds its values.
    auto take = [&](const char* AKey, const char* AValue, const char* ASource) {
        const std::string name = LowerCase(AKey), source = LowerCase(ASource);
        const auto it = from.find(name);
        if (it != from.end() && it->second != source) return;
        if (it == from.end()) from.emplace(name, source);
        out.Set(AKey, AValue, AV_DICT_MULTIKEY);
    };
    std::string totals[2];  // track, disc
    // 1. The common names (in any case), 2. the aliases, 3. the rest.
    for (int pass = 1; pass <= 3; ++pass) {
        const AVDictionaryEntry* e = nullptr;
        while ((e = ff::av_dict_get(*AMeta, "", e, AV_DICT_IGNORE_SUFFIX))) {
            const std::string key = LowerCase(e->key);
            const bool common = Listed(CommonTags, key);
            const TTagAlias* alias = nullptr;
            for (const TTagAlias& a : TagAliases)
                if (key == a.Name) alias = &a;
            const TTagAlias* total = nullptr;
            for (const TTagAlias& a : TagTotals)
                if (key == a.Name) total = &a;
            if (pass == 1 && common)
                take(key.c_str(), e->value, e->key);
            else if (pass == 2 && alias)
                take(alias->Common, e->value, e->key);
            else if (pass == 3 && total)
                totals[std::strcmp(total->Common, "track") == 0 ? 0 : 1] = Trim(e->value);
            else if (pass == 3 && !common && (!alias || alias->Kept) && !Listed(DroppedTags, key))
                take(e->key, e->value, e->key);
        }
    }
    for (int i = 0; i < 2; ++i) {
        const char* key = i == 0 ? "track" : "disc";
        const std::string number = GetMetadata(out.Get(), key);
        if (!totals[i].empty() && !number.empty() && number.find('/') == std::string::npos)
            out.Set(key, (number + "/" + totals[i]).c_str(), 0);
    }
    out.MoveInto(AMeta);
}

// The picture types of ID3v2 and FLAC, in their order, as the demuxers name them.
constexpr const char* PictureTypes[] = {"Other",
                                        "32x32 pixels 'file icon'",
                                        "Other file icon",
                                        "Cover (front)",
                                        "Cover (back)",
                                        "Leaflet page",
                                        "Media (e.g. label side of CD)",
                                        "Lead artist/lead performer/soloist",
                                        "Artist/performer",
                                        "Conductor",
                                        "Band/Orchestra",
                                        "Composer",
                                        "Lyricist/text writer",
                                        "Recording Location",
                                        "During recording",
                                        "During performance",
                                        "Movie/video screen capture",
                                        "A bright coloured fish",
                                        "Illustration",
                                        "Band/artist logotype",
                                        "Publisher/Studio logotype"};
constexpr uint32_t FrontCoverType = 3;

// The picture's type from its stream's "comment"; the front cover when it names none.
uint32_t PictureType(const AVStream* APicture) {
    const std::string name = GetMetadata(APicture->metadata, "comment");
    for (uint32_t i = 0; i < std::size(PictureTypes); ++i)
        if (LowerCase(name) == LowerCase(PictureTypes[i])) return i;
    return FrontCoverType;
}

const char* PictureMime(AVCodecID AId) {
    switch (AId) {
        case AV_CODEC_ID_MJPEG: return "image/jpeg";
        case AV_CODEC_ID_PNG: return "image/png";
        case AV_CODEC_ID_GIF: return "image/gif";
        case AV_CODEC_ID_BMP: return "image/bmp";
        default: return nullptr;
    }
}

// Where an output format keeps a picture.
enum class TCoverPlace { None, Stream, VorbisComment, Id3Chunk };

TCoverPlace CoverPlace(const AVOutputFormat* AFormat) {
    const std::string_view name = AFormat->name;
    if (name == "mp3" || name == "flac" || name == "ipod" || name == "mp4" || name == "mov") return TCoverPlace::Stream;
    if (name == "ogg" || name == "oga" || name == "opus" || name == "spx") return TCoverPlace::VorbisComment;
    if (name == "wav") return TCoverPlace::Id3Chunk;
    return TCoverPlace::None;
}

// Whether the format's writer takes a picture of the kind: MP4 knows JPEG and PNG
// only, the FLAC writer refuses GIF, ID3v2 and Vorbis comments take any with a type.
bool TakesPicture(const AVOutputFormat* AFormat, AVCodecID AId) {
    const std::string_view name = AFormat->name;
    if (!PictureMime(AId)) return false;
    if (name == "ipod" || name == "mp4" || name == "mov") return AId == AV_CODEC_ID_MJPEG || AId == AV_CODEC_ID_PNG;
    if (name == "flac") return AId != AV_CODEC_ID_GIF;
    return true;
}

std::string Base64(std::string_view AData) {
    static constexpr char Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((AData.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < AData.size(); i += 3) {
        const uint32_t v = uint32_t(uint8_t(AData[i])) << 16 | uint32_t(uint8_t(AData[i + 1])) << 8 | uint8_t(AData[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out += Digits[(v >> s) & 63];
    }
    if (i < AData.size()) {
        const bool two = i + 1 < AData.size();
        const uint32_t v = uint32_t(uint8_t(AData[i])) << 16 | (two ? uint32_t(uint8_t(AData[i + 1])) << 8 : 0);
        out += Digits[(v >> 18) & 63];
        out += Digits[(v >> 12) & 63];
        out += two ? Digits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// The picture as a FLAC PICTURE block, the body of a METADATA_BLOCK_PICTURE comment.
std::string PictureBlock(const AVStream* APicture, const char* AMime) {
    const AVCodecParameters* par = APicture->codecpar;
    const AVPacket& pic = APicture->attached_pic;
    const std::string description = GetMetadata(APicture->metadata, "title");
    uint32_t depth = 0, colours = 0;
    if (const AVPixFmtDescriptor* d = par->format >= 0 ? ff::av_pix_fmt_desc_get(AVPixelFormat(par->format)) : nullptr) {
        for (int c = 0; c < d->nb_components; ++c) depth += uint32_t(d->comp[c].depth);
        if (d->flags & AV_PIX_FMT_FLAG_PAL) colours = 256;
    }
    std::string block;
    block.reserve(32 + std::strlen(AMime) + description.size() + size_t(pic.size));
    auto u32 = [&](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) block += char((v >> s) & 0xff);
    };
    u32(PictureType(APicture));
    u32(uint32_t(std::strlen(AMime)));
    block += AMime;
    u32(uint32_t(description.size()));
    block += description;
    u32(uint32_t(std::max(par->width, 0)));
    u32(uint32_t(std::max(par->height, 0)));
    u32(depth);
    u32(colours);
    u32(uint32_t(pic.size));
    block.append(reinterpret_cast<const char*>(pic.data), size_t(pic.size));
    return Base64(block);
}

}  // namespace

// The file's front cover ("Cover (front)"), else its first picture; null when it has
// none or its pictures were switched off when it was opened.
const AVStream* TCustomFFmpeg::FrontCover(int AInputFile) const {
    const TInputFile& inf = FDemux.files[AInputFile];
    const AVStream* first = nullptr;
    for (int i = 0; i < inf.nb_streams; ++i) {
        const AVStream* st = inf.ctx->streams[i];
        if (!(st->disposition & AV_DISPOSITION_ATTACHED_PIC) || st->discard == AVDISCARD_ALL ||
            st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || st->attached_pic.size <= 0)
            continue;
        if (LowerCase(GetMetadata(st->metadata, "comment")) == "cover (front)") return st;
        if (!first) first = st;
    }
    return first;
}

void TCustomFFmpeg::CarryTagsAndCover() {
    FMux.covers.clear();
    const int outputs = FMux.join ? std::min(FMux.nb_files, 1) : FMux.nb_files;
    for (int j = 0; j < outputs; ++j) {
        AVFormatContext* oc = FMux.files[j].ctx;
        NormaliseTags(&oc->metadata);
        for (unsigned s = 0; s < oc->nb_streams; ++s) NormaliseTags(&oc->streams[s]->metadata);
        TOutputFile& of = FMux.files[j];
        of.repeated.clear();
        of.repeated_how = RepeatedTagsOf(oc->oformat->name);
        if (of.repeated_how == TRepeatedTags::Joined) {
            JoinRepeatedTags(&oc->metadata);
            for (unsigned s = 0; s < oc->nb_streams; ++s) JoinRepeatedTags(&oc->streams[s]->metadata);
        } else {
            CollapseRepeatedTags(&oc->metadata, of.repeated_how, of.repeated);
            for (unsigned s = 0; s < oc->nb_streams; ++s)
                CollapseRepeatedTags(&oc->streams[s]->metadata, of.repeated_how, of.repeated);
        }
        of.id3_chunk = CoverPlace(oc->oformat) == TCoverPlace::Id3Chunk;
        of.id3_tags.clear();
        const AVDictionaryEntry* e = nullptr;
        while (of.id3_chunk && (e = ff::av_dict_get(oc->metadata, "", e, AV_DICT_IGNORE_SUFFIX)))
            if (strcasecmp(e->key, "encoder") != 0) of.id3_tags.push_back({e->key, {e->value}});
        // Explicit stream maps say which streams the output gets: no picture besides.
        if (FOpt.Maps.stream_maps.empty() && FOpt.Maps.metadata_global_autocopy) AddCover(j);
    }
}

// The cover of the file feeding the output's audio (in join mode the first part's).
void TCustomFFmpeg::AddCover(int AOutputFile) {
    AVFormatContext* oc = FMux.files[AOutputFile].ctx;
    const TAVOutputStream* audio = nullptr;
    for (const auto& ost : FMux.files[AOutputFile].streams) {
        if (ost->st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO || ost->enc->codec_type == AVMEDIA_TYPE_VIDEO)
            return;  // an output with pictures of its own takes no cover besides
        if (!audio && ost->enc->codec_type == AVMEDIA_TYPE_AUDIO && ost->source_index >= 0) audio = ost.get();
    }
    if (!audio) return;
    const AVStream* pic = FrontCover(FDemux.streams[audio->source_index]->file_index);
    if (!pic) return;
    const TCoverPlace place = CoverPlace(oc->oformat);
    const AVCodecID id = pic->codecpar->codec_id;
    const char* mime = PictureMime(id);
    const char* codec = ff::avcodec_get_name(id);
    if (place == TCoverPlace::None) {
        FFLog(nullptr, llVerbose, "The cover picture is left out: pictures are not carried into %s output", oc->oformat->name);
        return;
    }
    if (!TakesPicture(oc->oformat, id)) {
        FFLog(nullptr, llInfo, "The cover picture (%s) is left out: %s output cannot hold a picture of that kind",
              codec, oc->oformat->name);
        return;
    }
    if (place == TCoverPlace::Id3Chunk) {  // written with the tags after the trailer
        FMux.files[AOutputFile].id3_cover = pic;
        return;
    }
    if (place == TCoverPlace::VorbisComment) {
        // The Ogg muxer takes no picture stream; Vorbis comments carry the picture.
        if (ff::av_dict_set(&audio->st->metadata, "METADATA_BLOCK_PICTURE", PictureBlock(pic, mime).c_str(), 0) < 0)
            throw FFmpegException("Out of memory while copying the cover picture");
        return;
    }
    // Appended after the streams that have records, so record and stream indexes agree.
    AVStream* st = ff::avformat_new_stream(oc, nullptr);
    if (!st || ff::avcodec_parameters_copy(st->codecpar, pic->codecpar) < 0)
        throw FFmpegException("Out of memory while copying the cover picture");
    st->codecpar->codec_tag = 0;  // the output container's own
    st->disposition = AV_DISPOSITION_ATTACHED_PIC;
    st->time_base = AVRational{1, 90000};
    // The ID3v2 and FLAC writers read the picture's type and description here.
    const std::string description = GetMetadata(pic->metadata, "title");
    if (!description.empty()) ff::av_dict_set(&st->metadata, "title", description.c_str(), 0);
    ff::av_dict_set(&st->metadata, "comment", PictureTypes[PictureType(pic)], 0);
    // With the picture written at the start, the interleaving would hold the audio back
    // until it reaches far enough past it (ten seconds by default); the audio stream is
    // in order by itself, so it goes on at once.
    oc->max_interleave_delta = 1;
    FMux.covers.push_back(TCoverCopy{AOutputFile, st->index, pic});
}

// The picture packets, before any audio: the MP3 and FLAC writers hold the audio back
// until they have every picture. They do not count as audio written.
void TCustomFFmpeg::WriteCovers() {
    if (FMux.covers.empty()) return;
    TPacketPtr pkt = NewPacket();
    if (!pkt) throw FFmpegException("Out of memory while writing the cover picture");
    for (const TCoverCopy& c : FMux.covers) {
        if (ff::av_packet_ref(pkt.get(), &c.Source->attached_pic) < 0)
            throw FFmpegException("Out of memory while writing the cover picture");
        pkt->stream_index = c.Stream;
        pkt->pts = pkt->dts = 0;
        pkt->duration = 0;
        pkt->pos = -1;
        pkt->flags |= AV_PKT_FLAG_KEY;
        FMux.extra_size += pkt->size;
        const int r = ff::av_interleaved_write_frame(FMux.files[c.OutputFile].ctx, pkt.get());
        ff::av_packet_unref(pkt.get());
        if (r < 0) SetupFailure(ErrorText("Could not write the cover picture", r));
    }
    FMux.covers.clear();
}

std::string TCustomFFmpeg::FinishTags(const TOutputFile& AOutput, const std::string& APath) {
    const bool mp3 = AOutput.repeated_how == TRepeatedTags::Id3Frame;
    const bool comments = AOutput.repeated_how == TRepeatedTags::VorbisComments && !AOutput.repeated.empty();
    if (!mp3 && !comments && !AOutput.id3_chunk) return {};
    // Regular files only: a device or a pipe written through has nothing to finish.
    const int fd = OpenRegular(APath, O_RDWR);
    // (A file gone meanwhile is not for here to say: the close reports it.)
    if (fd < 0 && (errno == EINVAL || errno == ENOENT)) return {};
    if (fd < 0) return ErrorText("Could not write the tags of " + AOutput.name, AVERROR(errno));
    int r = 0;
    if (mp3) {
        r = id3::TidyTag(fd, AOutput.repeated);
    } else if (comments) {
        r = RestoreRepeatedComments(fd, AOutput.repeated);
    } else {
        const AVStream* pic = AOutput.id3_cover;
        const char* mime = pic ? PictureMime(pic->codecpar->codec_id) : nullptr;
        id3::TPicture picture;
        if (mime) {
            picture.Mime = mime;
            picture.Type = uint8_t(PictureType(pic));
            picture.Description = GetMetadata(pic->metadata, "title");
            picture.Data = std::string_view(reinterpret_cast<const char*>(pic->attached_pic.data),
                                            size_t(pic->attached_pic.size));
        }
        if (!AOutput.id3_tags.empty() || mime)
            r = id3::AppendWavChunk(fd, id3::BuildTag(AOutput.id3_tags, mime ? &picture : nullptr));
    }
    if (::close(fd) != 0 && r == 0 && errno != EINTR) r = -errno;
    return r < 0 ? ErrorText("Could not write the tags of " + AOutput.name, r) : std::string();
}

}  // namespace vt
