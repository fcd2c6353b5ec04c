// velotune-cli pcm FILE [--rate HZ] [--channels N] [--format s16|s32|flt] -o OUT.raw
//
// Decodes the first audio stream of a file into raw interleaved samples (native byte
// order) through the decoder component's byte-stream view (ReadAudio). Ctrl-C stops
// and leaves no output.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "media/base/FFEntryPoints.h"
#include "media/base/FFLoad.h"
#include "media/probe/FFDecode.h"

namespace vt::cli {

// The usage line shown by UsageError under its message when the arguments are wrong.
const char* const PcmUsage = "pcm FILE [--rate HZ] [--channels N] [--format s16|s32|flt] -o OUT.raw";

namespace {

const char* const kHelp =
    "usage: velotune-cli pcm FILE [--rate HZ] [--channels N] [--format s16|s32|flt] -o OUT.raw\n"
    "Decodes FILE's first audio stream into raw interleaved samples in this machine's\n"
    "byte order, converted to the rate, channel count and sample format asked for.\n"
    "\n"
    "  --rate HZ          sample rate from 1000 to 768000 (default 44100)\n"
    "  --channels N       channel count from 1 to 64 (default 2)\n"
    "  --format FMT       s16 (default), s32 or flt (32-bit float)\n"
    "  -o, --output OUT   the file to write; an existing one is replaced only once the\n"
    "                     new one is complete\n"
    "\n"
    "Exit status: 0 written, 1 failed or stopped, 2 wrong usage.\n";

int UsageError(const std::string& AWhy) { return cli::UsageError("pcm", PcmUsage, AWhy); }
int Fail(const std::string& AWhy) { return cli::Fail("pcm", AWhy); }

}  // namespace

int PcmCommand(int argc, char** argv) {
    std::string output;
    int rate = 44100, channels = 2;
    AVSampleFormat format = AV_SAMPLE_FMT_S16;
    // The first callback turns a parsing problem into this command's usage error (status 2), and
    // the second prints kHelp for --help.
    TArguments args([](const std::string& AWhy) { return UsageError(AWhy); }, [] { std::fputs(kHelp, stdout); });
    // Out-of-range numbers are left to the parser to refuse, with the bounds given in kHelp.
    // Without these options, rate and channels keep 44100 and 2.
    args.Number({"--rate"}, 1000, 768000, rate).Number({"--channels"}, 1, 64, channels).Text({"-o", "--output"}, output);
    // The callback accepts a value by returning an empty string and refuses it by returning the
    // reason. For example, "--format s24" matches no entry and gets the message on the last line.
    args.Value({"--format"}, "a value", [&](const std::string&, const std::string& AValue) {
        const std::pair<const char*, AVSampleFormat> formats[] = {
            {"s16", AV_SAMPLE_FMT_S16}, {"s32", AV_SAMPLE_FMT_S32}, {"flt", AV_SAMPLE_FMT_FLT}};
        for (const auto& [name, f] : formats)
            if (AValue == name) {
                format = f;
                return std::string();
            }
        return std::string("--format takes s16, s32 or flt");
    });
    // Anything but Done (help printed, or a usage error) is the exit status and ends the command
    // before any file is touched.
    if (const int r = args.Parse(argc, argv); r != TArguments::Done) return r;
    if (args.Files.size() > 1) return UsageError("only one file can be read");
    if (args.Files.empty()) return UsageError("no file given");
    if (output.empty()) return UsageError("-o is needed");
    const std::string& file = args.Files[0];

    // Refused before the output is opened, so the input is never replaced by its own conversion.
    if (SameFile(file, output)) return Fail(FileReason(file, "the output would overwrite the input"));
    // Created before the libraries load and the file opens, so a Ctrl-C during a slow open is
    // seen. The hook below turns it into AbortOpen.
    TSignalWatch interruption;
    if (!FFLoader().Load(MediaLibraries)) return Fail(TFFLoader::LastErrMsg());
    TFFDecoder decoder;
    // Declared after decoder, so in reverse destruction order the hook goes before the decoder it
    // calls.
    const TSignalWatch::THook abort(interruption, [&] { decoder.AbortOpen(); });
    std::string name, why;
    if (!InputName(file, name, why)) return Fail(why);
    if (!decoder.LoadFile(name)) return Fail(FileReason(file, decoder.LastErrMsg()));
    // The wanted channels, rate and format are set after LoadFile and before the first ReadAudio,
    // which converts to them.
    decoder.SetDesireAudioChannels(channels);
    decoder.SetDesireAudioSampleRate(rate);
    decoder.SetDesireAudioSampleFormat(format);

    std::string error;
    TOutputFile out;
    if (!out.Open(output, error)) return Fail(error);
    std::vector<uint8_t> buffer(1 << 16);
    int64_t bytes = 0;
    for (;;) {
        // Checked before each read. Returning here skips Commit, so an interrupted run leaves no
        // output file.
        if (interruption.Interrupted) return Fail("stopped");
        const int n = decoder.ReadAudio(buffer.data(), static_cast<int>(buffer.size()));
        // A negative count ends the loop both at the end of the stream and on an error; Eof below
        // tells them apart. A count of 0 writes nothing and reads again.
        if (n < 0) break;
        if (!out.Write(buffer.data(), static_cast<size_t>(n), error)) return Fail(error);
        bytes += n;
    }
    if (!decoder.Eof()) return Fail(FileReason(file, decoder.LastErrMsg()));
    // A stream that decodes to nothing is a failure, and the empty output is never committed.
    if (bytes == 0) return Fail(FileReason(file, "no audio samples"));
    if (!out.Commit(error)) return Fail(error);

    // The bytes of one frame, one sample for each channel. For example, s16 stereo is 2 * 2 = 4,
    // so one second at 44100 Hz is 176400 bytes and is printed as 44100 samples.
    const int frameBytes = ff::av_get_bytes_per_sample(format) * channels;
    std::printf("%s: %lld samples, %d Hz, %d channels, %s\n", output.c_str(),
                static_cast<long long>(bytes / frameBytes), rate, channels, ff::av_get_sample_fmt_name(format));
    return 0;
}

}  // namespace vt::cli
