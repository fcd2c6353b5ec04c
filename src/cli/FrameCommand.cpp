// velotune-cli frame FILE --at TIME [--key] [--previous] -o OUT.png
//
// Writes one picture of a video (or a still image) as PNG, found through the decoder
// component: a backward seek to the time, then pictures up to the one shown at that
// time (with --key, the key frame at or before it). --previous steps back from there
// by one picture (with --key, to the key frame before).
#include <cstdio>
#include <string>

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "media/base/FFEntryPoints.h"
#include "media/base/FFLoad.h"
#include "media/base/FFOwners.h"
#include "media/base/FFUtils.h"
#include "media/probe/FFDecode.h"

namespace vt::cli {

const char* const FrameUsage = "frame FILE --at TIME [--key] [--previous] -o OUT.png";

namespace {

const char* const kHelp =
    "usage: velotune-cli frame FILE --at TIME [--key] [--previous] -o OUT.png\n"
    "Writes the picture shown at TIME (seconds or hh:mm:ss[.fff]) of FILE's first video\n"
    "stream as a PNG file; a still image gives its only picture.\n"
    "\n"
    "  --at TIME      the time of the picture\n"
    "  --key          the key frame at or before TIME instead\n"
    "  --previous     the picture before that one (with --key, the key frame before)\n"
    "  -o, --output OUT.png   the file to write; an existing one is replaced only once\n"
    "                 the new one is complete\n"
    "\n"
    "Exit status: 0 written, 1 failed, 2 wrong usage.\n";

int UsageError(const std::string& AWhy) { return cli::UsageError("frame", FrameUsage, AWhy); }
int Fail(const std::string& AWhy) { return cli::Fail("frame", AWhy); }

// The decoder's own words for a still image's refusal to seek.
const char* const StillImage = "\"image2\" format cannot to be seeked.";

// Microseconds of one picture, as the decoder steps.
int64_t PictureLength(TFFDecoder& ADecoder) {
    const AVRational r = ADecoder.FirstVideoStreamInfo().FrameRate;
    if (r.num <= 0 || r.den <= 0) return 40000;
    return int64_t{1000000} * r.den / r.num;
}

// Seeks back to ATime and decodes the first picture there. Some demuxers (MPEG-TS)
// land after the time asked for, so the seek goes further back until that picture is
// not after it. AStill: a still image, whose one picture stands for every time.
bool Land(TFFDecoder& ADecoder, int64_t ATime, int64_t ALength, bool& AStill, const TSignalWatch& AStop) {
    for (int64_t back = 0;; back = back ? back * 2 : ALength) {
        const int64_t target = ATime > back ? ATime - back : 0;
        const bool sought = ADecoder.Seek(target, {sfBackward});
        if (!sought && ADecoder.LastErrMsg() == StillImage) {
            AStill = true;
            return ADecoder.Decode();
        }
        // Landing at the end of the input is landing too late as well.
        if (!sought && !ADecoder.Eof()) return false;
        if (sought && ADecoder.Decode()) {
            const int64_t pts = ADecoder.FrameInfo().PTS;
            if (target == 0 || pts == AV_NOPTS_VALUE || pts <= ATime) return true;
        } else if (!ADecoder.Eof()) {
            return false;
        }
        if (target == 0 || AStop.Interrupted) return false;
    }
}

// The picture shown at ATime: the last one that starts at or before it (with AKey, the
// key frame at or before that one). False leaves the reason in AError, or when that
// stays empty, in the decoder.
bool FindPicture(TFFDecoder& ADecoder, int64_t ATime, bool AKey, const TSignalWatch& AStop, std::string& AError) {
    const int64_t length = PictureLength(ADecoder);
    bool still = false;
    if (!Land(ADecoder, ATime, length, still, AStop)) return false;
    if (still) return true;
    for (;;) {
        const int64_t pts = ADecoder.FrameInfo().PTS;
        if (pts == AV_NOPTS_VALUE || pts > ATime - length) break;
        if (AStop.Interrupted) return false;
        if (!ADecoder.Decode()) {
            // The last picture ended before the time.
            if (ADecoder.Eof()) AError = "no picture at " + TimeToText(ATime) + ": the video ends at " +
                                         TimeToText(pts + length);
            return false;
        }
    }
    if (AKey && !ADecoder.FrameInfo().IsKeyFrame) return ADecoder.DecodePreviousKeyFrame();
    return true;
}

}  // namespace

int FrameCommand(int argc, char** argv) {
    std::string output;
    int64_t time = -1;
    bool key = false, previous = false;
    TArguments args([](const std::string& AWhy) { return UsageError(AWhy); }, [] { std::fputs(kHelp, stdout); });
    args.Time({"--at"}, time).Text({"-o", "--output"}, output);
    args.Switch({"--key"}, [&] { key = true; }).Switch({"--previous"}, [&] { previous = true; });
    if (const int r = args.Parse(argc, argv); r != TArguments::Done) return r;
    if (args.Files.size() > 1) return UsageError("only one file can be read");
    if (args.Files.empty()) return UsageError("no file given");
    if (time < 0) return UsageError("--at is needed");
    if (output.empty()) return UsageError("-o is needed");
    const std::string& file = args.Files[0];

    if (SameFile(file, output)) return Fail(FileReason(file, "the output would overwrite the input"));
    TSignalWatch interruption;
    if (!FFLoader().Load(MediaLibraries)) return Fail(TFFLoader::LastErrMsg());
    TFFDecoder decoder;
    const TSignalWatch::THook abort(interruption, [&] { decoder.AbortOpen(); });
    std::string name, refused;
    if (!InputName(file, name, refused)) return Fail(refused);
    if (!decoder.LoadFile(name)) return Fail(FileReason(file, decoder.LastErrMsg()));
    std::string error;
    TOutputFile out;
    if (!out.Open(output, error)) return Fail(error);
    std::string why;
    const bool found = FindPicture(decoder, time, key, interruption, why) &&
                       (!previous || (key ? decoder.DecodePreviousKeyFrame() : decoder.DecodePreviousFrame()));
    if (interruption.Interrupted) return Fail("stopped");
    if (!found) return Fail(FileReason(file, why.empty() ? decoder.LastErrMsg() : why));

    TBitmap bitmap;
    decoder.SetBitmapBitsPixel(24);
    if (!decoder.CopyToBitmap(bitmap)) return Fail(FileReason(file, decoder.LastErrMsg()));
    std::string png;
    if (!EncodePng(bitmap, png, error) || !out.Write(png.data(), png.size(), error) || !out.Commit(error))
        return Fail(error);

    const TFrameInfo& f = decoder.FrameInfo();
    std::printf("%s: %dx%d, %s%s\n", output.c_str(), f.Width, f.Height,
                f.PTS == AV_NOPTS_VALUE ? "no time" : TimeToText(f.PTS).c_str(), f.IsKeyFrame ? ", key frame" : "");
    return 0;
}

}  // namespace vt::cli
