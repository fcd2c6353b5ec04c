// Tags and the front cover through the transcoder: sources tagged by the tools of each
// format (lame, flac, oggenc, opusenc, ffmpeg; an APEv2 tag written here) are converted
// to every profile's format, and each output is read again: every tag, and the
// picture's bytes against the picture put into the source.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

#include "AudioCheck.h"
#include "Fixtures.h"
#include "LogLines.h"
#include "media/base/FFLoad.h"
#include "media/base/FFLog.h"
#include "media/base/FFUtils.h"
#include "media/base/Threads.h"
#include "media/transcode/FFmpeg.h"
#include "Watchdog.h"

using namespace vt;
namespace fs = std::filesystem;

namespace {

// Checks that tags and the front cover survive conversion: each entry of Sources is a tone file
// tagged by a format's own tool, and ReadBack reads it back into one map of lower-case tag names
// plus the first attached picture. Each test converts through Convert into the per-test Dir, then
// reads the output back and compares it with Planted and with the picture file's bytes. A field is
// compared only where both the source's Holds and the profile's Holds list it. Sources rebuilds
// every file on each call, and three tests pick sources by position, so their order matters.
const char* const Fields[] = {"title", "artist", "album", "album_artist", "date", "track", "disc", "genre", "comment"};

// What every tagged source says, in Cyrillic and CJK where text is free.
const std::map<std::string, std::string>& Planted() {
    // A function-local static, so every caller shares one map; std::map keeps its keys sorted,
    // which fixes the order of the -metadata arguments.
    static const std::map<std::string, std::string> tags = {
        {"title", "Песня о ночи 夜の歌"}, {"artist", "Исполнитель 艺术家"}, {"album", "Альбом 专辑"},
        {"album_artist", "Группа 乐队"},  {"date", "2019"},                {"track", "3/12"},
        {"disc", "1/2"},                  {"genre", "Рок 摇滚"},           {"comment", "Комментарий 注释"}};
    return tags;
}
// at() throws std::out_of_range for a key that is not planted, so a misspelt field name stops the
// test instead of comparing empty text.
const std::string& Tag(const char* AKey) { return Planted().at(AKey); }

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& APath) {
    std::ifstream f(APath, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string Q(const std::string& AText) { return test::ShellQuote(AText); }

std::string Tone() { return test::MakeTone("tc_tone.wav", 440, 2, 44100, 2, "-c:a pcm_s16le"); }
std::string JpegCover() { return test::MakeMedia("tc_cover.jpg", "-f lavfi -i testsrc=size=64x48:rate=1 -frames:v 1"); }
std::string PngCover() { return test::MakeMedia("tc_cover.png", "-f lavfi -i testsrc=size=40x30:rate=1 -frames:v 1"); }
std::string GifCover() { return test::MakeMedia("tc_cover.gif", "-f lavfi -i testsrc=size=32x24:rate=1 -frames:v 1"); }

// "-metadata key=value" for each planted tag.
std::string FFmpegTags() {
    std::string args;
    // The whole "key=value" pair is quoted as one shell word, because the values hold spaces and
    // non-ASCII text.
    for (const auto& [k, v] : Planted()) args += " -metadata " + Q(k + "=" + v);
    return args;
}

// Standard Base64 with '=' padding. For "M" (0x4D), eight bits arrive, one digit (19, 'T') is
// taken and two bits remain; they are shifted left by 4 to give 16 ('Q'), and padding makes
// "TQ==".
std::string Base64(const std::string& AData) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : AData) {
        acc = acc << 8 | c;
        bits += 8;
        while (bits >= 6) out += digits[(acc >> (bits -= 6)) & 63];
    }
    if (bits) out += digits[(acc << (6 - bits)) & 63];
    while (out.size() % 4) out += '=';
    return out;
}

// Decodes until the first character that is not a Base64 digit, so padding, a newline or the end
// all stop it; leftover bits under eight are dropped.
std::string Unbase64(const std::string& AText) {
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : AText) {
        const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        // strchr would find the string's terminating NUL for c == 0, so a NUL byte is treated as
        // the end explicitly.
        const char* d = c ? strchr(digits, c) : nullptr;
        if (!d) break;  // '=' or the end
        acc = acc << 6 | uint32_t(d - digits);
        bits += 6;
        if (bits >= 8) out += char((acc >> (bits -= 8)) & 0xff);
    }
    return out;
}

// Appends v most significant byte first, as the FLAC picture block needs.
void PutBE32(std::string& s, uint32_t v) {
    for (int b = 24; b >= 0; b -= 8) s += char((v >> b) & 0xff);
}
// Appends v least significant byte first, as APEv2 fields need.
void PutLE32(std::string& s, uint32_t v) {
    for (int b = 0; b < 32; b += 8) s += char((v >> b) & 0xff);
}

// A FLAC picture block for a Vorbis comment, as taggers write it.
std::string PictureComment(const std::string& APicture, const char* AMime, const std::string& ADescription, int AW,
                           int AH) {
    std::string b;
    // Picture type 3, the front cover, which the second test also checks for.
    PutBE32(b, 3);
    PutBE32(b, uint32_t(strlen(AMime)));
    b += AMime;
    PutBE32(b, uint32_t(ADescription.size()));
    b += ADescription;
    PutBE32(b, uint32_t(AW));
    PutBE32(b, uint32_t(AH));
    // Colour depth 24 followed by 0 colours, the two fields the second test skips over.
    PutBE32(b, 24);
    PutBE32(b, 0);
    PutBE32(b, uint32_t(APicture.size()));
    b += APicture;
    // Returned as Base64, the form a METADATA_BLOCK_PICTURE comment carries.
    return Base64(b);
}

// An APEv2 tag (items, then the footer) with APE's own names and a binary cover item.
std::string ApeTag(const std::string& APicture) {
    // Pairs each APE item key with the planted field whose value it carries.
    const std::pair<const char*, const char*> names[] = {
        {"Title", "title"}, {"Artist", "artist"}, {"Album", "album"}, {"Album Artist", "album_artist"},
        {"Year", "date"},   {"Track", "track"},   {"Disc", "disc"},   {"Genre", "genre"},
        {"Comment", "comment"}};
    std::string items;
    // Each item is its value's length, its flags, the key, a NUL, then the value.
    auto item = [&](const std::string& key, const std::string& value, uint32_t flags) {
        PutLE32(items, uint32_t(value.size()));
        PutLE32(items, flags);
        items += key;
        items += '\0';
        items += value;
    };
    for (const auto& [ape, common] : names) item(ape, Tag(common), 0);
    // The binary cover value is a file name, a NUL, then the image bytes, so its length covers
    // both.
    item("Cover Art (Front)", std::string("cover.jpg") + '\0' + APicture, 1u << 1);  // binary
    std::string tag = items;
    tag += "APETAGEX";
    // 2000 is the APEv2 version number in the footer.
    PutLE32(tag, 2000);
    // The footer's size field counts the items plus the 32-byte footer itself.
    PutLE32(tag, uint32_t(items.size() + 32));
    // Nine text items plus the cover item: 10.
    PutLE32(tag, uint32_t(std::size(names) + 1));
    PutLE32(tag, 0);  // a footer, no header
    // The footer's last eight bytes are reserved and must be zero.
    tag.append(8, '\0');
    return tag;
}

struct TSource {
    const char* Name;
    std::string File;
    std::string Picture;  // the picture file put in, "" for none
    // Only these fields are compared, in the source and in its outputs.
    std::vector<std::string> Holds;  // the fields the source can carry
};

std::vector<std::string> AllFields() { return {std::begin(Fields), std::end(Fields)}; }

// Builds one tagged source per tagging tool. Tests reach some entries by index: 1 is the ffmpeg
// MP3, 2 the M4A with the PNG cover, 3 the FLAC with the JPEG cover.
std::vector<TSource> Sources(const std::string& ADir) {
    const std::string tone = Tone(), jpeg = JpegCover(), png = PngCover();
    // Forces a UTF-8 locale for the command-line encoders so the Cyrillic and CJK arguments reach
    // them as UTF-8.
    const std::string utf8 = "LC_ALL=C.UTF-8 ";
    std::vector<TSource> s;
    // lame writes its comment frame in a form the libraries cannot read: no comment.
    std::vector<std::string> noComment = AllFields();
    // "comment" is the last entry of Fields, so removing the back removes just that field.
    noComment.pop_back();
    s.push_back({"MP3 (lame, ID3v2.4 UTF-16)",
                 test::MakeWith("tc_lame.mp3", utf8 + "lame --quiet --id3v2-only --id3v2-utf16 --tt " + Q(Tag("title")) +
                                                   " --ta " + Q(Tag("artist")) + " --tl " + Q(Tag("album")) +
                                                   " --ty 2019 --tn 3/12 --tg " + Q(Tag("genre")) + " --tv " +
                                                   Q("TPE2=" + Tag("album_artist")) + " --tv TPOS=1/2 --ti " + Q(jpeg) +
                                                   " " + Q(tone) + " %out"),
                 jpeg, noComment});
    s.push_back({"MP3 (ffmpeg, ID3v2.3)",
                 test::MakeMedia("tc_ffmpeg.mp3", "-i " + Q(tone) + " -i " + Q(jpeg) +
                                                      " -map 0:a -map 1:v -c:a libmp3lame -c:v copy -disposition:v "
                                                      "attached_pic -metadata:s:v comment='Cover (front)' "
                                                      "-id3v2_version 3" +
                                                      FFmpegTags()),
                 jpeg, AllFields()});
    s.push_back({"M4A (ffmpeg, iTunes atoms)",
                 test::MakeMedia("tc_ffmpeg.m4a", "-i " + Q(tone) + " -i " + Q(png) +
                                                      " -map 0:a -map 1:v -c:a aac -c:v copy -disposition:v "
                                                      "attached_pic" +
                                                      FFmpegTags()),
                 png, AllFields()});
    s.push_back({"FLAC (flac --picture)",
                 test::MakeWith("tc_flac.flac",
                                utf8 + "flac --silent -T " + Q("TITLE=" + Tag("title")) + " -T " +
                                    Q("ARTIST=" + Tag("artist")) + " -T " + Q("ALBUM=" + Tag("album")) + " -T " +
                                    Q("ALBUMARTIST=" + Tag("album_artist")) +
                                    " -T DATE=2019 -T TRACKNUMBER=3 -T TRACKTOTAL=12 -T DISCNUMBER=1 -T DISCTOTAL=2 -T " +
                                    Q("GENRE=" + Tag("genre")) + " -T " + Q("COMMENT=" + Tag("comment")) +
                                    " --picture=" + Q("3||Обложка 封面||" + jpeg) + " -o %out " + Q(tone)),
                 jpeg, AllFields()});
    s.push_back({"Ogg Vorbis (oggenc, METADATA_BLOCK_PICTURE)",
                 test::MakeWith("tc_oggenc.ogg",
                                utf8 + "oggenc -Q -t " + Q(Tag("title")) + " -a " + Q(Tag("artist")) + " -l " +
                                    Q(Tag("album")) + " -d 2019 -N 3 -G " + Q(Tag("genre")) + " -c " +
                                    Q("ALBUMARTIST=" + Tag("album_artist")) +
                                    " -c TRACKTOTAL=12 -c DISCNUMBER=1 -c DISCTOTAL=2 -c " +
                                    Q("COMMENT=" + Tag("comment")) + " -c " +
                                    Q("METADATA_BLOCK_PICTURE=" +
                                      PictureComment(ReadFile(png), "image/png", "Обложка", 40, 30)) +
                                    " -o %out " + Q(tone)),
                 png, AllFields()});
    s.push_back({"Opus (opusenc --picture)",
                 test::MakeWith("tc_opusenc.opus",
                                utf8 + "opusenc --quiet --title " + Q(Tag("title")) + " --artist " + Q(Tag("artist")) +
                                    " --album " + Q(Tag("album")) + " --date 2019 --tracknumber 3 --genre " +
                                    Q(Tag("genre")) + " --comment " + Q("ALBUMARTIST=" + Tag("album_artist")) +
                                    " --comment TRACKTOTAL=12 --comment DISCNUMBER=1 --comment DISCTOTAL=2 "
                                    "--comment " +
                                    Q("COMMENT=" + Tag("comment")) + " --picture " + Q("3||封面||" + jpeg) + " " +
                                    Q(tone) + " %out"),
                 jpeg, AllFields()});
    {
        // A WavPack file stripped of metadata and written bit-exact, so nothing but the APE tag
        // appended below carries tags.
        const std::string plain =
            test::MakeMedia("tc_plain.wv", "-i " + Q(tone) + " -map_metadata -1 -fflags +bitexact -c:a wavpack");
        // The name is appended directly to ADir, as Convert does with Dir.
        const std::string tag = ADir + "ape.tag";
        std::ofstream(tag, std::ios::binary) << ApeTag(ReadFile(jpeg));
        s.push_back({"WavPack (APEv2 tag with a cover)",
                     test::MakeWith("tc_ape.wv", "cat " + Q(plain) + " " + Q(tag) + " > %out"), jpeg, AllFields()});
    }
    s.push_back({"Matroska audio (cover as an attachment)",
                 test::MakeMedia("tc_attached.mka", "-i " + Q(tone) + " -c:a libvorbis -attach " + Q(jpeg) +
                                                        " -metadata:s:t mimetype=image/jpeg" + FFmpegTags()),
                 jpeg, AllFields()});
    // The local ffmpeg writes no WM/Picture: tags only.
    s.push_back({"WMA (ASF attributes)", test::MakeMedia("tc_wma.wma", "-i " + Q(tone) + " -c:a wmav2" + FFmpegTags()),
                 "", AllFields()});
    return s;
}

// A file as the libraries read it again.
struct TReadBack {
    // False when the file could not be opened; every other field then stays empty.
    bool Opened = false;
    std::map<std::string, std::string> Tags;  // lower-case names: the file's, then its audio's
    int Pictures = 0;
    std::string Picture;  // the first picture's bytes
    std::string PictureType, PictureDescription;
    std::string Get(const std::string& AKey) const {
        const auto i = Tags.find(AKey);
        return i == Tags.end() ? "<none>" : i->second;
    }
};

// "n/total" from a number and a separate total, as Vorbis comments may keep them.
void JoinTotal(std::map<std::string, std::string>& ATags, const char* AKey, const char* ATotal1, const char* ATotal2) {
    // For track "3" with tracktotal "12" this gives "3/12"; "tracktotal" is preferred over
    // "totaltracks".
    std::string total = ATags.count(ATotal1) ? ATags[ATotal1] : ATags.count(ATotal2) ? ATags[ATotal2] : "";
    // Left alone when the number already holds a '/' or is missing.
    if (!total.empty() && ATags.count(AKey) && ATags[AKey].find('/') == std::string::npos)
        ATags[AKey] += "/" + total;
}

// ASource: a source's tags, where a number and its total may stand apart; an output
// must hold "n/total" in the number itself.
TReadBack ReadBack(const std::string& APath, bool ASource = false) {
    TReadBack r;
    AVFormatContext* ic = nullptr;
    // Returns Opened == false when the file cannot be opened, so callers can assert on it.
    if (ff::avformat_open_input(&ic, APath.c_str(), nullptr, nullptr) < 0) return r;
    ff::avformat_find_stream_info(ic, nullptr);
    r.Opened = true;
    auto take = [&](const AVDictionary* d) {
        const AVDictionaryEntry* e = nullptr;
        // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so the loop walks the whole
        // dictionary.
        while ((e = ff::av_dict_get(d, "", e, AV_DICT_IGNORE_SUFFIX))) {
            std::string key = e->key;
            for (char& c : key) c = char(tolower(static_cast<unsigned char>(c)));
            // emplace keeps the first value for a key, so a file-level tag wins over the same tag
            // on an audio stream.
            r.Tags.emplace(key, e->value);
        }
    };
    take(ic->metadata);
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        const AVStream* st = ic->streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) take(st->metadata);
        // Only attached-picture streams count as pictures; a Matroska attachment counts only if
        // the libraries present it that way.
        if (!(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
        // Pictures counts every attached picture, but only the first one's bytes, type and
        // description are kept.
        if (r.Pictures++ == 0) {
            r.Picture.assign(reinterpret_cast<const char*>(st->attached_pic.data), size_t(st->attached_pic.size));
            const AVDictionaryEntry* t = ff::av_dict_get(st->metadata, "comment", nullptr, 0);
            const AVDictionaryEntry* d = ff::av_dict_get(st->metadata, "title", nullptr, 0);
            r.PictureType = t ? t->value : "";
            r.PictureDescription = d ? d->value : "";
        }
    }
    ff::avformat_close_input(&ic);
    // Source mode joins split totals and maps APE's names, so sources of every kind compare
    // against the same planted values.
    if (ASource) {
        JoinTotal(r.Tags, "track", "tracktotal", "totaltracks");
        JoinTotal(r.Tags, "disc", "disctotal", "totaldiscs");
        // APE's own names, which the libraries keep
        if (r.Tags.count("album artist")) r.Tags.emplace("album_artist", r.Tags["album artist"]);
        if (r.Tags.count("year")) r.Tags.emplace("date", r.Tags["year"]);
    }
    return r;
}

struct TProfile {
    const char* Ext;
    const char* Codec;
    int Rate;
    const char* BitRate;
    bool HoldsPicture;
    // Fields to compare in the output; a field is compared only if the source also holds it.
    std::vector<std::string> Holds;  // the fields the format keeps
};

const std::vector<TProfile>& Profiles() {
    static const std::vector<TProfile> p = {
        {".ogg", "libvorbis", 44100, "128000", true, AllFields()},
        {".mp3", "libmp3lame", 44100, "192000", true, AllFields()},
        {".m4a", "aac", 44100, "160000", true, AllFields()},
        {".flac", "flac", 44100, "900000", true, AllFields()},
        // RIFF INFO has no album artist or disc, and no picture.
        {".wav", "pcm_s16le", 44100, "1411200", true, {"title", "artist", "album", "date", "track", "genre", "comment"}},
        {".opus", "libopus", 48000, "128000", true, AllFields()},
    };
    return p;
}

struct TTagsCoverTest : ::testing::Test {
    std::string Dir;
    void SetUp() override {
        // Fails the test early when the media libraries cannot be loaded.
        ASSERT_TRUE(FFLoader().Load(MediaLibraries)) << TFFLoader::LastErrMsg();
        // Each test gets its own directory named after it; file names are appended to Dir
        // directly.
        Dir = test::MakeTempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }

    // One conversion as a profile sets it up; the output's path.
    std::string Convert(const std::vector<std::string>& AInputs, const TProfile& AProfile, const std::string& AName,
                        const std::vector<std::pair<std::string, std::string>>& AOptions = {}) {
        // The converter is sized for the number of inputs, and every input is opened before any
        // option is set.
        TFFmpeg t(int(AInputs.size()));
        // EXPECT rather than ASSERT, so a failure is recorded and the function still returns the
        // path.
        for (const std::string& in : AInputs) EXPECT_TRUE(t.OpenInputFile(in)) << t.LastErrMsg();
        t.Options().Audio.codec_name = AProfile.Codec;
        t.Options().Audio.sample_rate = AProfile.Rate;
        t.Options().Audio.channels = 2;
        // The bit rate is set before AOptions, so a caller's option can override it.
        t.SetExtOption("ab", AProfile.BitRate);
        for (const auto& [name, value] : AOptions) t.SetExtOption(name, value);
        const std::string out = Dir + AName + AProfile.Ext;
        // Joining more than one input needs the output opened in join mode and SetupJoin called
        // after it, before the conversion starts.
        EXPECT_EQ(t.OpenOutputFile(out, AInputs.size() > 1), 1) << t.LastErrMsg();
        if (AInputs.size() > 1) t.SetupJoin();
        // false runs the conversion synchronously, so the output is complete once this returns.
        EXPECT_TRUE(t.StartConvert(false));
        EXPECT_FALSE(t.FatalException()) << t.FatalMessage();
        return out;
    }
};

// Throws std::logic_error for an extension with no profile, which ends the test with an exception.
const TProfile& ProfileOf(const char* AExt) {
    for (const TProfile& p : Profiles())
        if (std::string(p.Ext) == AExt) return p;
    throw std::logic_error("no profile");
}

}  // namespace

TEST_F(TTagsCoverTest, EveryFieldAndTheCoverReachEveryFormat) {
    // Counts every conversion, so each source and profile pair writes a distinct output file.
    int n = 0;
    for (const TSource& src : Sources(Dir)) {
        SCOPED_TRACE(src.Name);
        const TReadBack in = ReadBack(src.File, true);
        ASSERT_TRUE(in.Opened);
        // The source holds what was put in, so the comparisons below compare something.
        for (const std::string& f : src.Holds) EXPECT_EQ(in.Get(f), Planted().at(f)) << f;
        // A source without a picture must read back with no picture bytes.
        const std::string picture = src.Picture.empty() ? "" : ReadFile(src.Picture);
        ASSERT_EQ(in.Picture, picture);

        for (const TProfile& p : Profiles()) {
            SCOPED_TRACE(p.Ext);
            const std::string out = Convert({src.File}, p, "out" + std::to_string(n++));
            const test::TAudioCheck a = test::CheckAudio(out);
            ASSERT_TRUE(a.Ok) << a.Error;
            EXPECT_NEAR(a.Duration, 2.0, 0.1);
            EXPECT_TRUE(a.MonotonicDts);
            // A negative container duration means the container has none to check.
            if (a.ContainerDuration >= 0) {
                EXPECT_NEAR(a.ContainerDuration, 2.0, 0.1);
            }
            // Measuring between 0.5 s and 1.5 s keeps the frequency check away from the ends of
            // the file.
            EXPECT_NEAR(test::CheckAudio(out, 0.5, 1.5).Frequency, 440, 5);
            const TReadBack o = ReadBack(out);
            for (const std::string& f : p.Holds) {
                // Fields the source never held, such as the lame MP3's comment, are skipped.
                if (std::find(src.Holds.begin(), src.Holds.end(), f) == src.Holds.end()) continue;
                EXPECT_EQ(o.Get(f), Planted().at(f)) << f;
            }
            // Without a picture in the source or room in the format, the output must hold none.
            if (!p.HoldsPicture || picture.empty()) {
                EXPECT_EQ(o.Pictures, 0);
                continue;
            }
            EXPECT_EQ(o.Pictures, 1);
            EXPECT_TRUE(o.Picture == picture) << "the picture's bytes differ (" << o.Picture.size() << " bytes, "
                                              << picture.size() << " put in)";
            if (std::string(p.Ext) != ".m4a") {  // MP4 keeps no type or description
                // A source picture with no type of its own must come out typed "Cover (front)".
                EXPECT_EQ(o.PictureType, in.PictureType.empty() ? "Cover (front)" : in.PictureType);
                EXPECT_EQ(o.PictureDescription, in.PictureDescription);
            }
        }
    }
}

// The FLAC and Vorbis outputs read by their own tools, not the libraries.
TEST_F(TTagsCoverTest, TheFormatsOwnToolsReadTheTagsAndTheCover) {
    const std::vector<TSource> sources = Sources(Dir);
    // The M4A source, whose cover is the 40x30 PNG checked in the picture block below.
    const TSource& m4a = sources[2];
    const std::string flac = Convert({m4a.File}, ProfileOf(".flac"), "tools");
    const std::string exported = Dir + "exported.png";
    ASSERT_EQ(test::Run("metaflac --export-picture-to=" + Q(exported) + " " + Q(flac)), 0);
    EXPECT_TRUE(ReadFile(exported) == ReadFile(m4a.Picture));
    const std::string listed = Dir + "flac_tags.txt";
    ASSERT_EQ(test::Run("metaflac --export-tags-to=" + Q(listed) + " " + Q(flac)), 0);
    const std::string flacTags = ReadFile(listed);
    // Compared in lower case, since the key's case is left to the writer; the number and total
    // must be joined as "3/12" and "1/2".
    for (const char* line : {"title=", "ALBUMARTIST=", "TRACKNUMBER=3/12", "DISCNUMBER=1/2"})
        EXPECT_NE(LowerCase(flacTags).find(LowerCase(line)), std::string::npos) << line << "\n" << flacTags;
    // The title's value is matched exactly, so its Cyrillic and CJK text must survive as written.
    EXPECT_NE(flacTags.find(Tag("title")), std::string::npos);

    const std::string ogg = Convert({m4a.File}, ProfileOf(".ogg"), "tools");
    ASSERT_EQ(test::Run("vorbiscomment -l " + Q(ogg) + " > " + Q(Dir + "ogg_tags.txt")), 0);
    const std::string oggTags = ReadFile(Dir + "ogg_tags.txt");
    EXPECT_NE(oggTags.find("ALBUMARTIST=" + Tag("album_artist")), std::string::npos) << oggTags;
    // The picture comment taken apart by hand: type, MIME type, description, size, data.
    const std::string key = "METADATA_BLOCK_PICTURE=";
    const size_t at = oggTags.find(key);
    ASSERT_NE(at, std::string::npos) << oggTags;
    const size_t end = oggTags.find('\n', at);
    // The Base64 text runs from after the key to the end of its line; Unbase64 stops at the first
    // non-Base64 character.
    const std::string block = Unbase64(oggTags.substr(at + key.size(), end - at - key.size()));
    size_t pos = 0;
    auto be32 = [&] {
        // Returns 0 past the end of the block, so a short block fails the checks that follow
        // instead of reading beyond it.
        if (pos + 4 > block.size()) return uint32_t(0);
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | uint8_t(block[pos++]);
        return v;
    };
    EXPECT_EQ(be32(), 3u);  // the front cover
    const uint32_t mimeLength = be32();
    EXPECT_EQ(block.substr(pos, mimeLength), "image/png");
    pos += mimeLength;
    // Skips the description by its own length, which is read first.
    pos += be32();  // description
    EXPECT_EQ(be32(), 40u);
    EXPECT_EQ(be32(), 30u);
    pos += 8;  // depth, colours
    const uint32_t length = be32();
    // What follows the length field must be exactly the source's PNG.
    EXPECT_TRUE(block.substr(pos) == ReadFile(m4a.Picture));
    EXPECT_EQ(length, ReadFile(m4a.Picture).size());
}

TEST_F(TTagsCoverTest, PicturesAnOutputCannotHoldAreLeftOutWithALogLine) {
    const std::string gifFlac = test::MakeWith(
        "tc_gif.flac", "flac --silent -T TITLE=Gif --picture=" + Q("3||||" + GifCover()) + " -o %out " + Q(Tone()));
    const struct {
        const char* Ext;
        const char* Muxer;  // "" when the picture is kept
    } cases[] = {{".m4a", "ipod"}, {".flac", "flac"}, {".mp3", ""}, {".ogg", ""}, {".opus", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Ext);
        test::TLogLines log;
        const std::string out = Convert({gifFlac}, ProfileOf(c.Ext), "gif");
        const TReadBack o = ReadBack(out);
        EXPECT_EQ(o.Get("title"), "Gif");
        EXPECT_TRUE(test::CheckAudio(out).Ok);
        const std::string line = std::string("The cover picture (gif) is left out: ") + c.Muxer +
                                 " output cannot hold a picture of that kind";
        // A non-empty muxer name marks the cases where the picture must be dropped.
        if (*c.Muxer) {
            EXPECT_EQ(o.Pictures, 0);
            EXPECT_EQ(log.Count(line), 1);
        } else {
            EXPECT_EQ(o.Pictures, 1);
            EXPECT_TRUE(o.Picture == ReadFile(GifCover()));
            EXPECT_EQ(log.Count("The cover picture (gif) is left out"), 0);
        }
    }
}

TEST_F(TTagsCoverTest, ExplicitStreamMapsAddNoCover) {
    const std::vector<TSource> sources = Sources(Dir);
    const TSource& mp3 = sources[1];  // audio is stream 0, the picture stream 1
    for (const char* ext : {".mp3", ".flac", ".ogg", ".m4a"}) {
        SCOPED_TRACE(ext);
        // Mapping only stream 0, the audio, must leave the picture stream out, while the tags
        // still pass.
        const std::string out = Convert({mp3.File}, ProfileOf(ext), "mapped", {{"map", "0:0"}});
        const TReadBack o = ReadBack(out);
        EXPECT_EQ(o.Pictures, 0);
        EXPECT_EQ(o.Get("title"), Tag("title"));
        EXPECT_TRUE(test::CheckAudio(out).Ok);
    }
}

TEST_F(TTagsCoverTest, AJoinTakesTheFirstPartsTagsAndCover) {
    const std::vector<TSource> sources = Sources(Dir);
    const TSource& flac = sources[3];  // jpeg
    // A second part with its own cover and tags, all of which the join must ignore.
    const std::string other = test::MakeMedia(
        "tc_other.m4a", "-i " + Q(Tone()) + " -i " + Q(PngCover()) +
                            " -map 0:a -map 1:v -c:a aac -c:v copy -disposition:v attached_pic -metadata title=Other "
                            "-metadata artist=Someone");
    const std::string plain = Tone();
    for (const char* ext : {".mp3", ".m4a", ".ogg", ".flac"}) {
        SCOPED_TRACE(ext);
        // The FLAC part comes first, so its title, artist and JPEG must be the ones written.
        const std::string out = Convert({flac.File, other}, ProfileOf(ext), "joined");
        const TReadBack o = ReadBack(out);
        EXPECT_EQ(o.Get("title"), Tag("title"));
        EXPECT_EQ(o.Get("artist"), Tag("artist"));
        EXPECT_EQ(o.Pictures, 1);
        EXPECT_TRUE(o.Picture == ReadFile(flac.Picture));
        const test::TAudioCheck a = test::CheckAudio(out);
        ASSERT_TRUE(a.Ok) << a.Error;
        // Two 2 s parts joined give 4 s.
        EXPECT_NEAR(a.Duration, 4.0, 0.15);
        EXPECT_TRUE(a.MonotonicDts);

        // A first part without tags or cover gives none, whatever the second has.
        const TReadBack bare = ReadBack(Convert({plain, other}, ProfileOf(ext), "bare_first"));
        EXPECT_EQ(bare.Pictures, 0);
        EXPECT_EQ(bare.Tags.count("title"), 0u);
    }
}

TEST_F(TTagsCoverTest, ASourceWithoutTagsOrCoverStillConverts) {
    // Converts the untagged tone with every profile; each output must have no picture and no
    // title.
    for (const TProfile& p : Profiles()) {
        SCOPED_TRACE(p.Ext);
        const std::string out = Convert({Tone()}, p, "plain");
        const test::TAudioCheck a = test::CheckAudio(out);
        ASSERT_TRUE(a.Ok) << a.Error;
        EXPECT_NEAR(a.Duration, 2.0, 0.1);
        const TReadBack o = ReadBack(out);
        EXPECT_EQ(o.Pictures, 0);
        EXPECT_EQ(o.Tags.count("title"), 0u);
    }
}

// A cover written at the start is no audio: an output that gets no audio still goes.
TEST_F(TTagsCoverTest, AnOutputWithOnlyItsCoverIsRemoved) {
    const std::vector<TSource> sources = Sources(Dir);
    for (const char* ext : {".mp3", ".m4a", ".ogg"}) {
        SCOPED_TRACE(ext);
        test::TLogLines log;
        TFFmpeg t(1);
        // 10 s, counting the value in microseconds, past the end of the 2 s source, so no audio
        // reaches the output.
        t.Options().Timing.start_time = 10000000;  // past the end of the 2 s source
        ASSERT_TRUE(t.OpenInputFile(sources[1].File)) << t.LastErrMsg();
        const std::string out = Dir + "nothing" + ext;
        ASSERT_EQ(t.OpenOutputFile(out), 1) << t.LastErrMsg();
        // Its result is not asserted; the failure shows through FatalException and the log
        // instead.
        t.StartConvert(false);
        // Only the cover could have been written, so the output must not remain on disk.
        EXPECT_FALSE(fs::exists(out));
        EXPECT_TRUE(t.FatalException());
        EXPECT_EQ(log.Count("Nothing was written to " + out), 1);
        // No file named after "nothing" may be left in Dir, temporary ones included.
        for (const auto& e : fs::directory_iterator(Dir))
            EXPECT_EQ(e.path().filename().string().find("nothing"), std::string::npos) << e.path();
    }
}

// A run stopped midway still writes the cover and a playable file; the progress is
// the audio's.
TEST_F(TTagsCoverTest, AStoppedRunKeepsItsCoverAndTheProgressIsTheAudios) {
    // 120 s of tone, long enough that the run can be stopped well before its end.
    const std::string tone = test::MakeTone("tc_long.wav", 440, 120, 44100, 2, "-c:a pcm_s16le");
    const std::string in = test::MakeWith(
        "tc_long.flac", "flac --silent -T TITLE=Long --picture=" + Q(JpegCover()) + " -o %out " + Q(tone));
    for (const char* ext : {".mp3", ".m4a", ".flac", ".opus"}) {
        SCOPED_TRACE(ext);
        TFFmpeg t(1);
        ASSERT_TRUE(t.OpenInputFile(in)) << t.LastErrMsg();
        const TProfile& p = ProfileOf(ext);
        t.Options().Audio.codec_name = p.Codec;
        t.Options().Audio.sample_rate = p.Rate;
        const std::string out = Dir + "stopped" + ext;
        ASSERT_EQ(t.OpenOutputFile(out), 1) << t.LastErrMsg();
        TEvent progressed;
        std::mutex lock;  // guards positions: reports come on the run's thread
        std::vector<int64_t> positions;
        // Interval 0 asks for a report as often as there is one, so progress is seen soon after it
        // starts.
        t.ReportInterval = 0;
        t.FOnProgress = [&](TCustomFFmpeg*, int, int, int, float, float, int64_t size, int64_t position, int64_t) {
            if (position >= int64_t(1e15)) return;  // nothing written yet: no position
            std::lock_guard<std::mutex> g(lock);
            positions.push_back(position);
            // Signals once more than 1 s has been written, reading the position as microseconds as
            // the final check does.
            if (size > 0 && position > 1000000) progressed.Set();
        };
        // Ends the test if the conversion or the stop below hangs for 120 s.
        test::TWatchdog watchdog(std::chrono::seconds(120), "a stopped conversion with a cover");
        // true runs the conversion on its own thread, so this returns while it is still running.
        ASSERT_TRUE(t.StartConvert(true));
        ASSERT_TRUE(progressed.WaitFor(std::chrono::seconds(60)));
        // Stops the conversion partway through; the output must still be a playable file with its
        // cover.
        t.Stop(true);
        EXPECT_FALSE(t.FatalException()) << t.FatalMessage();
        const test::TAudioCheck a = test::CheckAudio(out);
        ASSERT_TRUE(a.Ok) << a.Error;
        EXPECT_GT(a.Duration, 1.0);
        // The output must stop short of the full 120 s.
        EXPECT_LT(a.Duration, 119.0);
        EXPECT_TRUE(a.MonotonicDts);
        const TReadBack o = ReadBack(out);
        EXPECT_EQ(o.Get("title"), "Long");
        EXPECT_EQ(o.Pictures, 1);
        EXPECT_TRUE(o.Picture == ReadFile(JpegCover()));
        // The run is stopped, but the lock is still taken before positions is read.
        std::lock_guard<std::mutex> g(lock);
        ASSERT_FALSE(positions.empty());
        EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
        // The last progress position, in microseconds, must agree with the written duration to
        // within 1 s, so progress follows the audio and not the cover.
        EXPECT_NEAR(double(positions.back()) / 1e6, a.Duration, 1.0);  // the last report: what was written
    }
}
