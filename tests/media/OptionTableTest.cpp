// The transcoder's option vocabulary with the real libraries: what each name sets, the
// messages of bad values, the generic layer, presets and targets.
#include <cmath>
#include <functional>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>

#include "AudioCheck.h"
#include "Fixtures.h"
#include "LogLines.h"
#include "media/base/FFLoad.h"
#include "media/base/FFLog.h"
#include "media/base/Folders.h"
#include "media/transcode/FFmpeg.h"
#include "media/transcode/FFPresets.h"

using namespace vt;

namespace {

using test::TLogLines;

// Only loads the media libraries. Tests that need files make them themselves.
struct TOptionTable : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(FFLoader().Load(MediaLibraries)) << TFFLoader::LastErrMsg(); }
};

// Reads one integer option from the codec defaults of a media type. A failed lookup, such as an
// option that type lacks, is reported under the option's name, and 0 is returned.
int64_t CodecDefault(const TFFmpeg& t, AVMediaType AType, const char* AName) {
    int64_t v = 0;
    EXPECT_GE(ff::av_opt_get_int(t.Options().generic.CodecDefaults(AType), AName, 0, &v), 0) << AName;
    return v;
}

// Gives "(none)" for a missing key, so the expectations compare strings even when nothing was
// stored.
std::string Metadata(AVDictionary* d, const char* key) {
    const AVDictionaryEntry* e = ff::av_dict_get(d, key, nullptr, 0);
    return e ? e->value : "(none)";
}

// Builds the list "1,2,...,N", for example "1,2,3" for 3, to feed the matrix option a chosen count
// of values.
std::string Coefficients(int ACount) {
    std::string s;
    for (int i = 1; i <= ACount; ++i) s += (i > 1 ? "," : "") + std::to_string(i);
    return s;
}

// The message of what a call throws, prefixed with the exception's kind.
template <typename F>
std::string Thrown(F AFunc) {
    // The catch order matters. std::invalid_argument derives from std::logic_error, so it must be
    // caught first to get its own "conversion" prefix. Anything not derived from std::exception
    // passes through, and "nothing" means the call returned normally.
    try {
        AFunc();
    } catch (const FFmpegException& e) {
        return std::string("ffmpeg: ") + e.what();
    } catch (const std::invalid_argument& e) {
        return std::string("conversion: ") + e.what();
    } catch (const std::logic_error& e) {
        return std::string("assertion: ") + e.what();
    } catch (const std::exception& e) {
        return std::string("general: ") + e.what();
    }
    return "nothing";
}

}  // namespace

// Each case pairs a name and value with a check of the field it fills. "ar=0" and "ac=-1" leave
// 44100 and 2. The frame limits sit at index 0 for vframes, 1 for aframes and 2 for dframes.
// "atag" takes a number, four characters packed by MKTAG, or empty for none. Durations are in
// microseconds, so "00:01:30" becomes 90000000.
TEST_F(TOptionTable, NamesFillTheirFields) {
    struct TCase {
        const char* Name;
        std::string Value;
        std::function<void(TFFmpeg&)> Check;
    };
    const std::vector<TCase> cases = {
        {"ar", "22050", [](TFFmpeg& t) { EXPECT_EQ(t.Options().Audio.sample_rate, 22050); }},
        {"ar", "0", [](TFFmpeg& t) { EXPECT_EQ(t.Options().Audio.sample_rate, 44100); }},
        {"ac", "-1", [](TFFmpeg& t) { EXPECT_EQ(t.Options().Audio.channels, 2); }},
        {"ac", "1", [](TFFmpeg& t) { EXPECT_EQ(t.Options().Audio.channels, 1); }},
        {"vol", "-5", [](TFFmpeg& t) { EXPECT_EQ(t.Options().Audio.volume, -5); }},
        {"an", "", [](TFFmpeg& t) { EXPECT_TRUE(t.Options().Audio.disable); }},
        {"aq", "3.5", [](TFFmpeg& t) { EXPECT_FLOAT_EQ(t.Options().Audio.qscale, 3.5f); }},
        {"async", "1", [](TFFmpeg& t) { EXPECT_EQ(t.Options().Audio.sync_method, 1); }},
        {"adrift_threshold", "0.25", [](TFFmpeg& t) { EXPECT_FLOAT_EQ(t.Options().Audio.drift_threshold, 0.25f); }},
        {"aframes", "9", [](TFFmpeg& t) { EXPECT_EQ(t.Options().Timing.max_frames[1], 9); }},
        {"vframes", "7", [](TFFmpeg& t) { EXPECT_EQ(t.Options().Timing.max_frames[0], 7); }},
        {"dframes", "5", [](TFFmpeg& t) { EXPECT_EQ(t.Options().Timing.max_frames[2], 5); }},
        {"alang", "deu", [](TFFmpeg& t) { EXPECT_EQ(t.Options().Audio.language, "deu"); }},
        {"sample_fmt", "s16", [](TFFmpeg& t) { EXPECT_EQ(t.Options().Audio.sample_fmt, AV_SAMPLE_FMT_S16); }},
        {"atag", "1234", [](TFFmpeg& t) { EXPECT_EQ(t.Options().Audio.codec_tag, 1234u); }},
        {"atag", "mp4a", [](TFFmpeg& t) { EXPECT_EQ(t.Options().Audio.codec_tag, MKTAG('m', 'p', '4', 'a')); }},
        {"atag", "", [](TFFmpeg& t) { EXPECT_EQ(t.Options().Audio.codec_tag, 0u); }},
        {"f", "ogg", [](TFFmpeg& t) { EXPECT_EQ(t.Options().Maps.last_asked_format, "ogg"); }},
        {"t", "00:01:30", [](TFFmpeg& t) {
             // The same duration is reported back as the total output duration.
             EXPECT_EQ(t.Options().Timing.recording_time, 90000000);
             EXPECT_EQ(t.TotalOutputDuration(), 90000000);
         }},
        {"ss", "2.5", [](TFFmpeg& t) { EXPECT_EQ(t.Options().Timing.start_time, 2500000); }},
        {"itsoffset", "-1", [](TFFmpeg& t) { EXPECT_EQ(t.Options().Timing.input_ts_offset, -1000000); }},
        {"timestamp", "1970-01-02T00:00:01Z", [](TFFmpeg& t) { EXPECT_EQ(t.Options().Timing.recording_timestamp, 86401); }},
        {"fs", "1000000", [](TFFmpeg& t) { EXPECT_EQ(t.Options().Timing.limit_filesize, 1000000); }},
        {"itsscale", "1:2.5", [](TFFmpeg& t) {
             // "1:2.5" scales stream 1 of the first input by 2.5, so the per-file list must reach
             // index 1.
             ASSERT_GE(t.Options().Maps.input_files_ts_scale[0].size(), 2u);
             EXPECT_DOUBLE_EQ(t.Options().Maps.input_files_ts_scale[0][1], 2.5);
         }},
        {"metadata", "title=A=B", [](TFFmpeg& t) { EXPECT_EQ(Metadata(t.Options().metadata, "title"), "A=B"); }},
        {"programid", "3", [](TFFmpeg& t) { EXPECT_EQ(t.Options().Maps.opt_programid, 3); }},
        {"re", "1", [](TFFmpeg& t) { EXPECT_TRUE(t.Options().Timing.rate_emu); }},
        {"loop_output", "2", [](TFFmpeg& t) { EXPECT_EQ(t.Options().Timing.loop_output, 2); }},
        {"shortest", "", [](TFFmpeg& t) { EXPECT_TRUE(t.Options().Timing.opt_shortest); }},
        {"copyts", "0", [](TFFmpeg& t) { EXPECT_FALSE(t.Options().Timing.copy_ts); }},
        {"isync", "yes", [](TFFmpeg& t) { EXPECT_TRUE(t.Options().Timing.input_sync); }},
        {"muxdelay", "0.25", [](TFFmpeg& t) { EXPECT_FLOAT_EQ(t.Options().Timing.mux_max_delay, 0.25f); }},
        {"muxpreload", "1.5", [](TFFmpeg& t) { EXPECT_FLOAT_EQ(t.Options().Timing.mux_preload, 1.5f); }},
        {"v", "0", [](TFFmpeg& t) { EXPECT_EQ(t.Options().Diag.verbose, 0); }},
        {"threads", "2", [](TFFmpeg& t) { EXPECT_EQ(t.Options().Diag.thread_count, 2); }},
        {"r", "30000/1001", [](TFFmpeg& t) { EXPECT_EQ(t.Options().Video.frame_rate.num * 1001, t.Options().Video.frame_rate.den * 30000); }},
        {"r", "", [](TFFmpeg& t) { EXPECT_EQ(t.Options().Video.frame_rate.den, 0); }},
        {"s", "vga", [](TFFmpeg& t) {
             EXPECT_EQ(t.Options().Video.frame_width, 640);
             EXPECT_EQ(t.Options().Video.frame_height, 480);
         }},
        {"aspect", "16:9", [](TFFmpeg& t) { EXPECT_NEAR(t.Options().Video.frame_aspect_ratio, 16.0 / 9, 1e-6); }},
        {"aspect", "1.5", [](TFFmpeg& t) { EXPECT_FLOAT_EQ(t.Options().Video.frame_aspect_ratio, 1.5f); }},
        {"pix_fmt", "yuv420p", [](TFFmpeg& t) { EXPECT_EQ(t.Options().Video.frame_pix_fmt, AV_PIX_FMT_YUV420P); }},
        {"qscale", "5", [](TFFmpeg& t) { EXPECT_FLOAT_EQ(t.Options().Video.qscale, 5.f); }},
        {"pass", "2", [](TFFmpeg& t) { EXPECT_EQ(t.Options().Video.do_pass, 2); }},
        {"vf", "scale=320:240", [](TFFmpeg& t) { EXPECT_EQ(t.Options().Video.vfilters, "scale=320:240"); }},
        {"vfilters", "", [](TFFmpeg& t) { EXPECT_EQ(t.Options().Video.vfilters, ""); }},
        {"streamid", "2:33", [](TFFmpeg& t) { EXPECT_EQ(t.Options().Maps.streamid_map, (std::vector<int>{0, 0, 33})); }},
        {"intra_matrix", Coefficients(70), [](TFFmpeg& t) {
             // Seventy coefficients are given, yet the matrix holds exactly 64, the first 64
             // values in order.
             ASSERT_EQ(t.Options().Video.intra_matrix.size(), 64u);
             EXPECT_EQ(t.Options().Video.intra_matrix[0], 1);
             EXPECT_EQ(t.Options().Video.intra_matrix[63], 64);
         }},
        {"vstats_file", "/tmp/v.log", [](TFFmpeg& t) { EXPECT_EQ(t.Options().Video.vstats_filename, "/tmp/v.log"); }},
        {"vstats", "1", [](TFFmpeg& t) {
             // With no file name given, vstats builds one in the executable's folder from
             // "vstats_", a six-character time and ".log". The length check accepts any time.
             const std::string& f = t.Options().Video.vstats_filename;
             EXPECT_EQ(f.rfind(ExeFolder() + "vstats_", 0), 0u) << f;
             EXPECT_EQ(f.size(), ExeFolder().size() + std::string("vstats_hhnnss.log").size()) << f;
         }},
        {"top", "1", [](TFFmpeg& t) { EXPECT_EQ(t.Options().Video.top_field_first, 1); }},
        {"dc", "10", [](TFFmpeg& t) { EXPECT_EQ(t.Options().Video.intra_dc_precision, 10); }},
        {"vsync", "2", [](TFFmpeg& t) { EXPECT_EQ(t.Options().Video.sync_method, 2); }},
        {"tvstd", "pal", [](TFFmpeg& t) { EXPECT_EQ(t.Options().Video.standard, "pal"); }},
        {"sn", "1", [](TFFmpeg& t) { EXPECT_TRUE(t.Options().Subtitle.disable); }},
        {"slang", "fra", [](TFFmpeg& t) { EXPECT_EQ(t.Options().Subtitle.language, "fra"); }},
        {"stag", "tx3g", [](TFFmpeg& t) { EXPECT_EQ(t.Options().Subtitle.codec_tag, MKTAG('t', 'x', '3', 'g')); }},
        {"absf", "aac_adtstoasc", [](TFFmpeg& t) { EXPECT_EQ(t.Options().Audio.bitstream_filters, "aac_adtstoasc"); }},
        {"absf", "=x", [](TFFmpeg& t) { EXPECT_EQ(t.Options().Audio.bitstream_filters, ""); }},
        {"vbsf", "null=arg", [](TFFmpeg& t) { EXPECT_EQ(t.Options().Video.bitstream_filters, "null"); }},
        {"map", "0.1", [](TFFmpeg& t) {
             // "0.1" maps stream 1 of file 0. With no sync part written, the sync stream is the
             // mapped stream itself.
             ASSERT_EQ(t.Options().Maps.stream_maps.size(), 1u);
             const TAVStreamMap& m = t.Options().Maps.stream_maps[0];
             EXPECT_EQ(std::vector<int>({m.file_index, m.stream_index, m.sync_file_index, m.sync_stream_index}),
                       std::vector<int>({0, 1, 0, 1}));
         }},
        {"map", "0x1:07.2:3", [](TFFmpeg& t) {  // C numbers: hexadecimal and octal
             const TAVStreamMap& m = t.Options().Maps.stream_maps.at(0);
             EXPECT_EQ(std::vector<int>({m.file_index, m.stream_index, m.sync_file_index, m.sync_stream_index}),
                       std::vector<int>({1, 7, 2, 3}));
         }},
        {"map_meta_data", "1,s2:0", [](TFFmpeg& t) {
             // "1,s2:0" maps file 0's global level to stream 2 of output 1; 'g' is what an
             // unwritten type reads as. An explicit map turns off the automatic copy of global and
             // stream metadata. Chapter copying stays on unless a chapter level is mapped, as the
             // next case shows.
             ASSERT_EQ(t.Options().Maps.meta_data_maps.size(), 1u);
             const auto& [out, in] = t.Options().Maps.meta_data_maps[0];
             EXPECT_EQ(out.file_idx, 1);
             EXPECT_EQ(out.type_, 's');
             EXPECT_EQ(out.index, 2);
             EXPECT_EQ(in.file_idx, 0);
             EXPECT_EQ(in.type_, 'g');
             EXPECT_EQ(t.Options().Maps.metadata_global_autocopy, 0);
             EXPECT_EQ(t.Options().Maps.metadata_streams_autocopy, 0);
             EXPECT_EQ(t.Options().Maps.metadata_chapters_autocopy, 1);
         }},
        {"map_meta_data", "0,g:3,c1", [](TFFmpeg& t) {  // the number after ",g" reads as written
             // The output side is the global level of output 0, and the ":3" after it is read as
             // input file 3. The input is chapter 1 of that file, which turns chapter autocopy
             // off.
             const auto& [out, in] = t.Options().Maps.meta_data_maps.at(0);
             EXPECT_EQ(out.type_, 'g');
             EXPECT_EQ(in.file_idx, 3);
             EXPECT_EQ(in.type_, 'c');
             EXPECT_EQ(in.index, 1);
             EXPECT_EQ(t.Options().Maps.metadata_chapters_autocopy, 0);
         }},
        {"map_chapters", "1:2", [](TFFmpeg& t) {
             // "1:2" copies chapters from input 2 to output 1: output first, then input.
             ASSERT_EQ(t.Options().Maps.chapter_maps.size(), 1u);
             EXPECT_EQ(t.Options().Maps.chapter_maps[0].out_file, 1);
             EXPECT_EQ(t.Options().Maps.chapter_maps[0].in_file, 2);
         }},
    };
    // Every case runs on a fresh transcoder, so no earlier value leaks into a check. Thrown turns
    // an exception into a failed comparison that shows its message, instead of aborting the loop.
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + "=" + c.Value);
        TFFmpeg t(2);
        ASSERT_EQ(Thrown([&] { t.SetExtOption(c.Name, c.Value); }), "nothing");
        c.Check(t);
    }
}

// Settings on one transcoder show how values combine. "an" with an empty value sets the flag and
// "0" clears it. "copy" sets stream copy without naming a codec; a later name is stored beside it,
// and an empty name keeps the previous one. Bitstream filters accumulate, joined by a comma.
TEST_F(TOptionTable, FlagsAndCodecChoicesKeepTheirRules) {
    TFFmpeg t(1);
    t.SetExtOption("an", "");
    EXPECT_TRUE(t.Options().Audio.disable);
    t.SetExtOption("an", "0");
    EXPECT_FALSE(t.Options().Audio.disable);

    t.SetExtOption("acodec", "copy");
    EXPECT_EQ(t.Options().Audio.stream_copy, 1);
    EXPECT_EQ(t.Options().Audio.codec_name, "");
    t.SetExtOption("acodec", "libvorbis");  // a later name does not undo the copy
    EXPECT_EQ(t.Options().Audio.codec_name, "libvorbis");
    EXPECT_EQ(t.Options().Audio.stream_copy, 1);
    t.SetExtOption("acodec", "");
    EXPECT_EQ(t.Options().Audio.codec_name, "libvorbis");

    t.SetExtOption("absf", "aac_adtstoasc");
    t.SetExtOption("absf", "null");
    EXPECT_EQ(t.Options().Audio.bitstream_filters, "aac_adtstoasc,null");
}

// The expected texts carry Thrown's prefixes, so they pin both the message and the exception type.
// Option rules raise FFmpegException, unparsable numbers raise std::invalid_argument, and a
// malformed tag raises a logic_error. Some refusals depend on state: "newaudio" fails before any
// output file exists, and "target=vcd" fails on a fresh transcoder with no frame rate set.
TEST_F(TOptionTable, BadValuesRaiseTheirMessages) {
    struct TCase {
        const char* Name;
        std::string Value;
        std::string Message;
    };
    const std::vector<TCase> cases = {
        {"t", "abc", "ffmpeg: Invalid duration for t: abc"},
        {"ss", "", "ffmpeg: Invalid duration for ss: "},
        {"timestamp", "someday", "ffmpeg: Invalid date for timestamp: someday"},
        {"metadata", "novalue", "ffmpeg: Missing ="},
        {"metadata", "=x", "ffmpeg: wrong parameter of metadata"},
        {"itsscale", "20:1", "ffmpeg: stream index over MAX_STREAMS(20)"},
        {"intra_matrix", Coefficients(63), "ffmpeg: Syntax error in matrix \"" + Coefficients(63) + "\" at coeff 62"},
        {"croptop", "1", "ffmpeg: Removed, use the crop filter instead"},
        {"cropright", "", "ffmpeg: Removed, use the crop filter instead"},
        {"padcolor", "red", "ffmpeg: Removed, use the pad filter instead"},
        {"qscale", "0", "ffmpeg: qscale must be > 0.0 and <= 255"},
        {"qscale", "256", "ffmpeg: qscale must be > 0.0 and <= 255"},
        {"pass", "3", "ffmpeg: pass number can be only 1 or 2"},
        {"streamid", "2", "ffmpeg: Invalid value \"2\" for option \"streamid\", required syntax is \"index:value\""},
        {"streamid", "a:1", "ffmpeg: Invalid value \"a:1\" for option \"streamid\", required syntax is \"index:value\""},
        {"aspect", "4:0", "ffmpeg: Incorrect aspect ratio specification."},
        {"aspect", "wide", "ffmpeg: Incorrect aspect ratio specification."},
        {"r", "fast", "ffmpeg: Incorrect frame rate"},
        {"s", "big", "ffmpeg: Incorrect frame size"},
        {"pix_fmt", "nope", "ffmpeg: Unknown pixel format requested: nope"},
        {"sample_fmt", "nope", "ffmpeg: Invalid sample format \"nope\""},
        {"absf", " nosuch ", "ffmpeg: Unknown bitstream filter nosuch"},
        {"map_meta_data", "0,x:1", "ffmpeg: Invalid metadata type x."},
        {"newaudio", "", "ffmpeg: At least one output file must be specified"},
        {"newvideo", "", "ffmpeg: At least one output file must be specified"},
        {"newsubtitle", "", "ffmpeg: At least one output file must be specified"},
        {"fpre", "libx264-fast", "ffmpeg: Preset \"libx264-fast\" not found"},
        {"vhook", "/no/such/hook.so", "ffmpeg: Failed to add video hook function: /no/such/hook.so"},
        {"target", "vcd", "ffmpeg: frame_rate is invalid."},
        {"target", "pal-tape", "ffmpeg: Unknown target type"},
        {"ar", "44k", "conversion: '44k' is not a valid integer value"},
        {"ac", "", "conversion: '' is not a valid integer value"},
        {"fs", "1.5", "conversion: '1.5' is not a valid integer value"},
        {"aq", "good", "conversion: 'good' is not a valid floating point value"},
        {"loglevel", "loud", "conversion: 'loud' is not a valid integer value"},
        {"atag", "abc", "assertion: tag parameter must be 4 chars or int value"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + "=" + c.Value);
        TFFmpeg t(1);
        EXPECT_EQ(Thrown([&] { t.SetExtOption(c.Name, c.Value); }), c.Message);
    }
    // A refused value stores nothing.
    TFFmpeg t(1);
    // A refused value must leave no partial state: the failed metadata creates no dictionary, and
    // the unknown target sets neither a frame size nor a format.
    EXPECT_ANY_THROW(t.SetExtOption("metadata", "novalue"));
    EXPECT_EQ(t.Options().metadata, nullptr);
    EXPECT_ANY_THROW(t.SetExtOption("target", "pal-tape"));
    EXPECT_EQ(t.Options().Video.frame_width, 0);
    EXPECT_EQ(t.Options().Maps.last_asked_format, "");
}

// Names that are accepted but have no effect are logged once each as "Do nothing" and never throw.
// "timelimit" logs its own warning instead.
TEST_F(TOptionTable, NamesWithoutEffectOnlyLog) {
    TLogLines log;
    TFFmpeg t(1);
    for (const char* n : {"L", "h", "version", "formats", "codecs", "bsfs", "protocols", "filters", "i", "y",
                          "benchmark"}) {
        EXPECT_NO_THROW(t.SetExtOption(n, "x"));
        EXPECT_EQ(log.Count(std::string("Do nothing: option - ") + n), 1) << n;
    }
    t.SetExtOption("timelimit", "10");
    EXPECT_EQ(log.Count("Warning: -timelimit not implemented on Windows"), 1);
}

// The value "list" writes a table of the known formats to the log instead of choosing one. Each
// table has one header row starting "name ", and both fields stay at NONE.
TEST_F(TOptionTable, FormatListsAreLoggedAndChangeNothing) {
    TLogLines log;
    TFFmpeg t(1);
    t.SetExtOption("pix_fmt", "list");
    t.SetExtOption("sample_fmt", "list");
    EXPECT_EQ(t.Options().Video.frame_pix_fmt, AV_PIX_FMT_NONE);
    EXPECT_EQ(t.Options().Audio.sample_fmt, AV_SAMPLE_FMT_NONE);
    EXPECT_EQ(log.CountStarting("yuv420p "), 1);
    EXPECT_EQ(log.CountStarting("s16p "), 1);
    EXPECT_EQ(log.CountStarting("name "), 2);  // the two header lines
}

// Names that are no transcoder option fall through to the libraries. "compression_level" is set on
// every media type's codec defaults, while the "a" prefix in "abt" limits "bt" to audio.
// "packetsize" lands in the container options, and the muxer's private "id3v2_version" is stored
// by name with its value. The stored list holds all four names but a value only for the last.
TEST_F(TOptionTable, TheGenericLayerTakesWhatTheLibrariesKnow) {
    TFFmpeg t(1);
    t.HaltOnInvalidOption = true;
    t.SetExtOption("compression_level", "7");  // every media type's codec option
    EXPECT_EQ(CodecDefault(t, AVMEDIA_TYPE_AUDIO, "compression_level"), 7);
    EXPECT_EQ(CodecDefault(t, AVMEDIA_TYPE_VIDEO, "compression_level"), 7);
    t.SetExtOption("abt", "5000");  // "bt" on the audio side only
    EXPECT_EQ(CodecDefault(t, AVMEDIA_TYPE_AUDIO, "bt"), 5000);
    EXPECT_NE(CodecDefault(t, AVMEDIA_TYPE_VIDEO, "bt"), 5000);
    t.SetExtOption("packetsize", "2048");  // a container option
    EXPECT_EQ(t.Options().generic.avformat_opts->packet_size, 2048u);
    t.SetExtOption("id3v2_version", "3");  // a muxer's private option keeps its value
    const TFFOptions& o = t.Options().generic;
    ASSERT_EQ(o.opt_name_count, 4);
    EXPECT_EQ(o.opt_names, (std::vector<std::string>{"compression_level", "bt", "packetsize", "id3v2_version"}));
    EXPECT_EQ(o.opt_values, (std::vector<std::string>{"", "", "", "3"}));
}

// Two transcoders refuse different options in turn. The process-wide LastOptionErrorMsg keeps only
// the second refusal, while each transcoder's generic layer keeps its own text.
TEST_F(TOptionTable, EachTranscoderReportsItsOwnRefusal) {
    // Configured side by side (as tasks are): the process-wide text is the last one,
    // but each transcoder keeps its own, which is what it raises.
    TFFmpeg first(1), second(1);
    first.HaltOnInvalidOption = second.HaltOnInvalidOption = false;
    first.SetExtOption("no_such_option", "1");
    second.SetExtOption("ab", "loud");
    EXPECT_EQ(LastOptionErrorMsg(), "Invalid value \"loud\" for option \"ab\"");
    EXPECT_EQ(first.Options().generic.LastError(), "Unrecognized option \"no_such_option\"");
    EXPECT_EQ(second.Options().generic.LastError(), "Invalid value \"loud\" for option \"ab\"");
}

// With HaltOnInvalidOption off, a refused name or value only sets the error text and records no
// name, so opt_name_count stays 0. Switched on, the same refusals throw with that text.
TEST_F(TOptionTable, RefusedGenericOptionsRaiseOnlyWhenAsked) {
    TFFmpeg t(1);
    t.HaltOnInvalidOption = false;
    EXPECT_NO_THROW(t.SetExtOption("no_such_option", "1"));
    EXPECT_EQ(LastOptionErrorMsg(), "Unrecognized option \"no_such_option\"");
    EXPECT_NO_THROW(t.SetExtOption("ab", "loud"));
    EXPECT_EQ(LastOptionErrorMsg(), "Invalid value \"loud\" for option \"ab\"");
    EXPECT_EQ(t.Options().generic.opt_name_count, 0);

    t.HaltOnInvalidOption = true;
    EXPECT_EQ(Thrown([&] { t.SetExtOption("no_such_option", "1"); }), "ffmpeg: Unrecognized option \"no_such_option\"");
    EXPECT_EQ(Thrown([&] { t.SetExtOption("compression_level", "x"); }),
              "ffmpeg: Invalid value \"x\" for option \"compression_level\"");
    EXPECT_FALSE(t.SetAVOption("  ", "1"));  // a blank name is no option
}

// The warning depends on the value: 128000 passes quietly, while 128 is warned about and still
// set. "b=500" warns as well, bringing the count to two.
TEST_F(TOptionTable, LowBitRatesAreWarnedAbout) {
    TLogLines log;
    const char* warning = "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s";
    TFFmpeg t(1);
    t.SetExtOption("ab", "128000");
    EXPECT_EQ(log.Count(warning), 0);
    EXPECT_EQ(CodecDefault(t, AVMEDIA_TYPE_AUDIO, "b"), 128000);
    t.SetExtOption("ab", "128");
    EXPECT_EQ(log.Count(warning), 1);
    EXPECT_EQ(CodecDefault(t, AVMEDIA_TYPE_AUDIO, "b"), 128);  // set all the same
    t.SetExtOption("b", "500");
    EXPECT_EQ(log.Count(warning), 2);
}

// The built-in table holds 36 presets in a fixed order. Each value has an '=' after its first
// character, so every preset carries at least one line with a non-empty name.
TEST_F(TOptionTable, BuiltInPresetsAndPresetFiles) {
    const auto& presets = BuiltInPresets();
    ASSERT_EQ(presets.size(), 36u);
    EXPECT_EQ(presets.front().Name, "libx264-baseline");
    EXPECT_EQ(presets.front().Value, "coder=0\nbf=0\nflags2=-wpred-dct8x8\nwpredp=0\n");
    EXPECT_EQ(presets[8].Name, "libx264-ipod320");
    EXPECT_EQ(presets[8].Value,
              "coder=0\nbf=0\nflags2=-wpred-dct8x8\nlevel=13\nmaxrate=768000\nbufsize=3000000\nwpredp=0\n");
    EXPECT_EQ(presets.back().Name, "libx264-veryslow_firstpass");
    for (const TOptionsPreset& p : presets) EXPECT_NE(p.Value.find("=", 1), std::string::npos) << p.Name;

    {  // by name, and by codec name + "-" + the value
        // "apre" finds a built-in preset by name regardless of case, and its options go through
        // the generic layer, so a video option such as "g" is set even through the audio preset
        // option. "vpre" with a bare value is looked up as the chosen video codec's name, a dash
        // and the value: "libx264-ultrafast".
        TFFmpeg t(1);
        t.HaltOnInvalidOption = false;
        t.SetExtOption("apre", "LIBX264-DEFAULT");
        EXPECT_EQ(CodecDefault(t, AVMEDIA_TYPE_VIDEO, "g"), 250);
        TFFmpeg v(1);
        v.HaltOnInvalidOption = false;
        v.SetExtOption("vcodec", "libx264");
        v.SetExtOption("vpre", "ultrafast");
        EXPECT_EQ(CodecDefault(v, AVMEDIA_TYPE_VIDEO, "bf"), 0);
        EXPECT_EQ(CodecDefault(v, AVMEDIA_TYPE_VIDEO, "refs"), 1);
    }

    // A preset file is applied line by line. '#' lines and empty lines are skipped, and blanks
    // around a line are dropped. "acodec" sets the codec name, while "ar" is taken as a codec
    // option. An empty file applies nothing and does not throw.
    const std::string dir = test::MakeTempDir("presets");
    const std::string good = dir + "good.ffpreset";
    std::ofstream(good) << "# audio for the road\n\n  ab=96000  \nacodec=libvorbis\nar=22050\n";
    TFFmpeg t(1);
    t.HaltOnInvalidOption = true;
    t.SetExtOption("fpre", good);
    EXPECT_EQ(CodecDefault(t, AVMEDIA_TYPE_AUDIO, "b"), 96000);
    EXPECT_EQ(CodecDefault(t, AVMEDIA_TYPE_AUDIO, "ar"), 22050);  // a codec option here, not the field
    EXPECT_EQ(t.Options().Audio.codec_name, "libvorbis");
    std::ofstream(dir + "empty.ffpreset").flush();
    EXPECT_EQ(Thrown([&] { t.SetExtOption("fpre", dir + "empty.ffpreset"); }), "nothing");

    // A line with an empty value is a syntax error that names the file and quotes the line.
    const std::string syntax = dir + "syntax.ffpreset";
    std::ofstream(syntax) << "ab=96000\nnovalue=\n";
    EXPECT_EQ(Thrown([&] { t.SetExtOption("fpre", syntax); }),
              "ffmpeg: " + syntax + ": Invalid syntax: \"novalue=\"");

    // An unknown name gives two messages joined by "\r\n": the generic layer's refusal, then the
    // file's line with how it was parsed. With HaltOnInvalidOption off the same file passes
    // without an exception.
    const std::string unknown = dir + "unknown.ffpreset";
    std::ofstream(unknown) << "frobnicate=1\n";
    EXPECT_EQ(Thrown([&] { t.SetExtOption("fpre", unknown); }),
              "ffmpeg: Unrecognized option \"frobnicate\"\r\n" + unknown +
                  ": Invalid option or argument: \"frobnicate=1\", parsed as \"frobnicate\" = \"1\"");
    t.HaltOnInvalidOption = false;
    EXPECT_EQ(Thrown([&] { t.SetExtOption("fpre", unknown); }), "nothing");
}

// pal-vcd sets the whole VCD set at once: 352x288 at 25 frames per second, MPEG-1 video, MP2 audio
// at 44100 Hz stereo, the vcd format with its mux preload and packet size, a 4:3 aspect, and fixed
// bit rates.
TEST_F(TOptionTable, TargetsSetTheirFormats) {
    {
        TFFmpeg t(1);
        t.SetExtOption("target", "pal-vcd");
        EXPECT_EQ(t.Options().Video.frame_width, 352);
        EXPECT_EQ(t.Options().Video.frame_height, 288);
        EXPECT_EQ(t.Options().Video.frame_rate.num, 25);
        EXPECT_EQ(t.Options().Video.frame_rate.den, 1);
        EXPECT_EQ(t.Options().Maps.last_asked_format, "vcd");
        EXPECT_EQ(t.Options().Video.codec_name, "mpeg1video");
        EXPECT_EQ(t.Options().Audio.codec_name, "mp2");
        EXPECT_EQ(t.Options().Audio.sample_rate, 44100);
        EXPECT_EQ(t.Options().Audio.channels, 2);
        EXPECT_FLOAT_EQ(t.Options().Timing.mux_preload, 0.44f);
        EXPECT_NEAR(t.Options().Video.frame_aspect_ratio, 4.0 / 3, 1e-6);
        EXPECT_EQ(CodecDefault(t, AVMEDIA_TYPE_VIDEO, "b"), 1150000);
        EXPECT_EQ(CodecDefault(t, AVMEDIA_TYPE_VIDEO, "g"), 15);
        EXPECT_EQ(CodecDefault(t, AVMEDIA_TYPE_AUDIO, "b"), 224000);
        EXPECT_EQ(t.Options().generic.avformat_opts->packet_size, 2324u);
    }
    {
        // A target overrides an earlier channel count, so 1 becomes 2, but keeps an aspect ratio
        // set before it. ntsc-dvd picks 720x480 at 30000/1001 with AC-3 at 48000 Hz.
        TFFmpeg t(1);
        t.Options().Audio.channels = 1;
        t.SetExtOption("aspect", "4:3");
        t.SetExtOption("target", "ntsc-dvd");
        EXPECT_EQ(t.Options().Video.frame_width, 720);
        EXPECT_EQ(t.Options().Video.frame_height, 480);
        EXPECT_EQ(t.Options().Video.frame_rate.num * 1001, t.Options().Video.frame_rate.den * 30000);
        EXPECT_EQ(t.Options().Audio.codec_name, "ac3");
        EXPECT_EQ(t.Options().Audio.sample_rate, 48000);
        EXPECT_EQ(t.Options().Audio.channels, 2);
        EXPECT_NEAR(t.Options().Video.frame_aspect_ratio, 4.0 / 3, 1e-6);  // an aspect given stays
        EXPECT_EQ(CodecDefault(t, AVMEDIA_TYPE_VIDEO, "g"), 18);
        EXPECT_EQ(CodecDefault(t, AVMEDIA_TYPE_AUDIO, "b"), 448000);
    }
    struct TDv {
        const char* Rate;
        const char* Target;
        int Height;
        AVPixelFormat Format;
    };
    for (const TDv& c : {TDv{"25", "dv50", 576, AV_PIX_FMT_YUV422P}, TDv{"25", "dv", 576, AV_PIX_FMT_YUV420P},
                         TDv{"30000/1001", "dv", 480, AV_PIX_FMT_YUV411P}, TDv{"10", "film-dv", 480, AV_PIX_FMT_YUV411P}}) {
        SCOPED_TRACE(std::string(c.Rate) + " " + c.Target);
        TFFmpeg t(1);
        t.SetExtOption("r", c.Rate);
        t.SetExtOption("target", c.Target);
        EXPECT_EQ(t.Options().Maps.last_asked_format, "dv");
        EXPECT_EQ(t.Options().Video.frame_width, 720);
        EXPECT_EQ(t.Options().Video.frame_height, c.Height);
        EXPECT_EQ(t.Options().Video.frame_pix_fmt, c.Format);
        EXPECT_EQ(t.Options().Audio.sample_rate, 48000);
    }
}

// Once an input is open, its 30000/1001 video rate decides the norm over the "r" option, and the
// choice is logged. With no input and a rate of 10, VCD comes out at 240 lines.
TEST_F(TOptionTable, TargetNormFollowsTheInputVideo) {
    const std::string ntscVideo =
        test::MakeMedia("ntsc_video.mkv", "-f lavfi -i testsrc=size=64x48:rate=30000/1001:duration=0.5 -c:v ffv1");
    TLogLines log;
    TFFmpeg t(1);
    ASSERT_TRUE(t.OpenInputFile(ntscVideo)) << t.LastErrMsg();
    t.SetExtOption("r", "10");  // decides nothing; the input's rate does
    t.SetExtOption("target", "svcd");
    EXPECT_EQ(t.Options().Video.frame_height, 480);
    EXPECT_EQ(log.Count("Assuming NTSC for target."), 1);

    TFFmpeg fallback(1);
    fallback.SetExtOption("r", "10");
    fallback.SetExtOption("target", "vcd");  // nothing decides: NTSC for the option
    EXPECT_EQ(fallback.Options().Video.frame_height, 240);
}

TEST_F(TOptionTable, GenericOptionsReachTheRealEncoders) {
    const std::string dir = test::MakeTempDir("generic_reach");
    const std::string noise =
        test::MakeMedia("noise_3s.wav", "-f lavfi -i anoisesrc=d=3:c=pink:r=44100:a=0.5 -ac 2 -c:a pcm_s16le");
    // Opens the noise input, applies the options in order, writes the output and returns its size,
    // read by opening the file at its end. EXPECT is used here, not ASSERT, because gtest's ASSERT
    // macros only work in functions that return void.
    auto convert = [&](const std::string& AOut, const std::vector<std::pair<const char*, const char*>>& AOptions) {
        TFFmpeg t(1);
        EXPECT_TRUE(t.OpenInputFile(noise)) << t.LastErrMsg();
        for (const auto& [n, v] : AOptions) t.SetExtOption(n, v);
        EXPECT_EQ(t.OpenOutputFile(dir + AOut), 1) << t.LastErrMsg();
        EXPECT_TRUE(t.StartConvert(false));
        EXPECT_FALSE(t.FatalException()) << t.FatalMessage();
        std::ifstream f(dir + AOut, std::ios::binary | std::ios::ate);
        return static_cast<int64_t>(f.tellg());
    };
    // The bit rate: 3 s at 64 and 192 kbit/s.
    const int64_t low = convert("low.mp3", {{"acodec", "libmp3lame"}, {"ab", "64000"}});
    const int64_t high = convert("high.mp3", {{"acodec", "libmp3lame"}, {"ab", "192000"}});
    // Three seconds at 64000 bit/s is 64000 / 8 * 3 = 24000 bytes, allowed 10 percent either way,
    // that is 2400 bytes. 192000 bit/s gives 72000 bytes within 7200.
    EXPECT_NEAR(double(low), 64000 / 8 * 3, 64000 / 8 * 0.3);
    EXPECT_NEAR(double(high), 192000 / 8 * 3, 192000 / 8 * 0.3);
    // The FLAC encoder's effort: noise packs better at level 12 than at level 0.
    const int64_t fast = convert("fast.flac", {{"compression_level", "0"}});
    const int64_t best = convert("best.flac", {{"compression_level", "12"}});
    // Only the order is tested: the higher level must give the smaller file from the same input.
    EXPECT_LT(best, fast);
    // A muxer's private option: the ID3 tag version in the file's first bytes.
    for (const char* version : {"3", "4"}) {
        // An ID3v2 header begins with "ID3" and then the major version byte, so "3" must give byte
        // 3 and "4" byte 4. The title metadata gives the muxer a tag to write.
        const std::string out = std::string("id3v") + version + ".mp3";
        convert(out, {{"id3v2_version", version}, {"metadata", "title=Tagged"}});
        std::ifstream f(dir + out, std::ios::binary);
        char head[4] = {};
        f.read(head, 4);
        EXPECT_EQ(std::string(head, 3), "ID3");
        EXPECT_EQ(head[3], version[0] - '0');
    }
    // The higher-rate MP3 is decoded as well, to confirm the generic options left a playable file.
    test::TAudioCheck check = test::CheckAudio(dir + "high.mp3");
    EXPECT_TRUE(check.Ok) << check.Error;
}
