// velotune-cli convert [options] FILE...
//
// Converts each file (or joins them all) through the encoder component, with progress
// bars on a terminal and one line per finished file elsewhere. Ctrl-C stops the run;
// the outputs still end with their trailers.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "CliSupport.h"
#include "Commands.h"
#include "FFEncode.h"
#include "FFmpeg.h"
#include "FFLoad.h"
#include "FFLog.h"
#include "FFUtils.h"
#include "ConversionFigures.h"
#include "Profiles.h"
#include "Threads.h"

namespace vt::cli {

const char* const ConvertUsage = "convert [options] FILE...   (--help for the options)";

namespace {

namespace fs = std::filesystem;

const char* const kHelp =
    "usage: velotune-cli convert [options] FILE...\n"
    "Converts each FILE to OUTPUT_DIR/NAME.EXT, NAME being the file name without its\n"
    "extension; with --join, all files into OUTPUT_DIR/Joined.EXT.\n"
    "\n"
    "  -o, --output-dir DIR   folder of the outputs, made when missing (default: the current folder)\n"
    "      --ext .EXT         output extension, which picks the container (default .ogg)\n"
    "      --profile N        extension, codec, rate, bit rate and channels from profile N of the\n"
    "                         catalogue ('velotune-cli profiles' lists them); other options win\n"
    "      --codec NAME       audio encoder, e.g. libvorbis, libmp3lame, flac, aac, libopus\n"
    "      --bitrate BPS      audio bit rate in bits per second, e.g. 128000\n"
    "      --rate HZ          sample rate, e.g. 44100\n"
    "      --channels N       channel count, e.g. 2\n"
    "      --volume PERCENT   volume from 1 to 5000 percent (100 = unchanged)\n"
    "      --start TIME       start each file at TIME (seconds or hh:mm:ss[.fff])\n"
    "      --length TIME      convert TIME of each file at most\n"
    "      --join             join all files (at most 20) into one output\n"
    "      --jobs N           convert N files at once (default: the number of cores)\n"
    "      --video-codec NAME video encoder, e.g. libx264, mpeg4, libvpx: the output keeps the\n"
    "                         first video stream (without it, a video file gives only its sound)\n"
    "      --size WXH         picture size of the video, e.g. 640x360 (default: the input's)\n"
    "      --fps R            frame rate of the video, e.g. 25 or 30000/1001 (default: the input's)\n"
    "      --subtitles copy|NAME  keep the first subtitle stream, copied or encoded (ass, subrip,\n"
    "                         mov_text...); without it, subtitles are left out\n"
    "      --preview DIR      write a preview picture of the video every tenth of a second of it\n"
    "                         into DIR as NAME-MILLISECONDS.png\n"
    "      --streams all      keep every audio, video and subtitle stream of each file; video\n"
    "                         and subtitles are copied unless --video-codec or --subtitles say\n"
    "                         otherwise (default: the first audio stream only)\n"
    "      --option NAME=VALUE  a further transcoder option (repeatable), e.g. ab=96000\n"
    "      --quiet            no progress, only errors\n"
    "      --help             this text\n"
    "\n"
    "--start and --length apply to separate conversions only; --size, --fps and --preview need\n"
    "--video-codec.\n"
    "Exit status: 0 every file converted, 1 a file failed or the run was stopped, 2 wrong usage.\n";

int UsageError(const std::string& AWhy) {
    std::fprintf(stderr, "velotune-cli convert: %s\nTry 'velotune-cli convert --help'.\n", AWhy.c_str());
    return 2;
}

struct TConvertArgs {
    std::string OutputDir = ".";
    std::string Ext = ".ogg";
    std::string Codec;
    int Bitrate = -1, Rate = -1, Channels = -1, Volume = -1;
    int Jobs = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 64u));
    int Profile = -1;  // the catalogue's profile giving what the options leave open
    bool ExtGiven = false;
    int64_t Start = kNoTime, Length = kNoTime;
    bool Join = false, Quiet = false;
    std::string ExtOptions;
    std::string VideoCodec, Size, Fps, Subtitles;
    std::string PreviewDir;  // preview pictures go there as PNG
    bool AllStreams = false;
    std::vector<std::string> Files;
};

// One task's state for the display.
struct TTaskView {
    std::string Name;  // the output file
    int64_t Done = 0, Total = -1;
    bool Running = false, Ended = false;
};

// Progress bars redrawn in place on a terminal: one per running task and one for all,
// with the time left.
class TProgressView {
public:
    TProgressView(std::vector<TTaskView>& ATasks, bool ATerminal, bool AQuiet)
        : FTasks(ATasks), FTerminal(ATerminal), FQuiet(AQuiet) {}

    void Progress(int ATask, int64_t ADone, int64_t ATotal) {
        TTaskView& v = FTasks[static_cast<size_t>(ATask)];
        v.Running = true;
        v.Done = ADone;
        if (ATotal > 0) v.Total = ATotal;
        Redraw();
    }

    void Ended(int ATask, const std::string& ALine, bool AError) {
        TTaskView& v = FTasks[static_cast<size_t>(ATask)];
        v.Running = false;
        v.Ended = true;
        if (v.Total > 0) v.Done = v.Total;
        Clear();
        if (AError)
            std::fprintf(stderr, "%s\n", ALine.c_str());
        else if (!FQuiet)
            std::printf("%s\n", ALine.c_str());
        std::fflush(stdout);
        Redraw();
    }

    void Finish() { Clear(); }

private:
    static std::string Bar(double AFraction) {
        const int width = 30;
        const int full = static_cast<int>(std::lround(std::clamp(AFraction, 0.0, 1.0) * width));
        return "[" + std::string(static_cast<size_t>(full), '#') + std::string(static_cast<size_t>(width - full), '-') +
               "]";
    }

    void Clear() {
        if (!FTerminal || FLines == 0) return;
        std::printf("\x1b[%dA\x1b[J", FLines);  // up over the bars, then erase them
        FLines = 0;
    }

    void Redraw() {
        if (!FTerminal || FQuiet) return;
        Clear();
        int64_t done = 0, total = 0;
        int ended = 0;
        for (const TTaskView& v : FTasks) {
            if (v.Ended) ++ended;
            if (v.Total > 0) {
                done += std::min(v.Done, v.Total);
                total += v.Total;
            }
            if (!v.Running) continue;
            const double f = v.Total > 0 ? double(v.Done) / double(v.Total) : 0;
            std::printf("%s %3d%%  %s\n", Bar(f).c_str(), static_cast<int>(f * 100), v.Name.c_str());
            ++FLines;
        }
        const double all = total > 0 ? double(done) / double(total) : 0;
        std::string left;
        if (total > 0) {
            FTimeLeft.Sample(TTimeLeft::TClock::now(), all);
            left = TimeLeftText(FTimeLeft.Seconds());
            if (!left.empty()) left = "  " + left;
        }
        std::printf("%s %3d%%  %d of %zu files%s\n", Bar(all).c_str(), static_cast<int>(all * 100), ended,
                    FTasks.size(), left.c_str());
        ++FLines;
        std::fflush(stdout);
    }

    std::vector<TTaskView>& FTasks;
    bool FTerminal, FQuiet;
    int FLines = 0;
    TTimeLeft FTimeLeft;
};

// argv[0] is "convert"; false with a message (exit status 2) on wrong usage.
int ParseArgs(int argc, char** argv, TConvertArgs& A, bool& AHelp) {
    AHelp = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        std::string v;
        // Takes the option's value into v; false when the command line ends first.
        auto need = [&](const char*) {
            if (i + 1 >= argc) return false;
            v = argv[++i];
            return true;
        };
        auto number = [&](const char* AName, int ALow, int AHigh, int& AOut) -> int {
            if (!need(AName)) return UsageError(std::string(AName) + " needs a value");
            if (!ParseNumber(v, ALow, AHigh, AOut))
                return UsageError(StrFormat("%s wants a whole number from %d to %d, not \"%s\"", AName, ALow,
                                               AHigh, v.c_str()));
            return 0;
        };
        auto time = [&](const char* AName, int64_t& AOut) -> int {
            if (!need(AName)) return UsageError(std::string(AName) + " needs a value");
            if (!ParseTime(v, AOut))
                return UsageError(StrFormat("%s wants seconds or hh:mm:ss[.fff], not \"%s\"", AName, v.c_str()));
            return 0;
        };
        int r = 0;
        if (a == "--help" || a == "-h") {
            AHelp = true;
            return 0;
        } else if (a == "-o" || a == "--output-dir") {
            if (!need("--output-dir")) return UsageError("--output-dir needs a folder");
            A.OutputDir = v;
        } else if (a == "--ext") {
            if (!need("--ext")) return UsageError("--ext needs an extension");
            if (v.size() < 2 || v[0] != '.' || v.find('/') != std::string::npos)
                return UsageError("--ext wants an extension such as .ogg, not \"" + v + "\"");
            A.Ext = v;
            A.ExtGiven = true;
        } else if (a == "--profile") {
            r = number("--profile", 0, 1000000, A.Profile);
        } else if (a == "--codec") {
            if (!need("--codec") || v.empty()) return UsageError("--codec needs an encoder name");
            A.Codec = v;
        } else if (a == "--bitrate") {
            r = number("--bitrate", 1000, 10000000, A.Bitrate);
        } else if (a == "--rate") {
            r = number("--rate", 1000, 768000, A.Rate);
        } else if (a == "--channels") {
            r = number("--channels", 1, 64, A.Channels);
        } else if (a == "--volume") {
            int percent = 0;
            r = number("--volume", 1, 5000, percent);
            if (r == 0) A.Volume = AudioVolumeFromPercent(percent);
        } else if (a == "--start") {
            r = time("--start", A.Start);
        } else if (a == "--length") {
            r = time("--length", A.Length);
            if (r == 0 && A.Length <= 0) return UsageError("--length must be more than 0");
        } else if (a == "--join") {
            A.Join = true;
        } else if (a == "--jobs") {
            r = number("--jobs", 1, 64, A.Jobs);
        } else if (a == "--option") {
            if (!need("--option")) return UsageError("--option needs NAME=VALUE");
            const size_t eq = v.find('=');
            if (eq == std::string::npos || eq == 0) return UsageError("--option wants NAME=VALUE, not \"" + v + "\"");
            if (v.find('\n') != std::string::npos || v.find('\r') != std::string::npos)
                return UsageError("--option takes one line");
            A.ExtOptions += v + "\n";
        } else if (a == "--video-codec") {
            if (!need("--video-codec") || v.empty()) return UsageError("--video-codec needs an encoder name");
            A.VideoCodec = v;
        } else if (a == "--size") {
            int w = 0, h = 0;
            if (!need("--size")) return UsageError("--size needs WxH");
            if (sscanf(v.c_str(), "%dx%d", &w, &h) != 2 || w < 2 || h < 2 || w > 16384 || h > 16384 ||
                v != StrFormat("%dx%d", w, h))
                return UsageError("--size wants WIDTHxHEIGHT such as 640x360, not \"" + v + "\"");
            A.Size = v;
        } else if (a == "--fps") {
            int num = 0, den = 1;
            if (!need("--fps")) return UsageError("--fps needs a frame rate");
            const int n = sscanf(v.c_str(), "%d/%d", &num, &den);
            if (n < 1 || num < 1 || num > 1000000 || den < 1 || den > 1000000 ||
                v != (n == 1 ? std::to_string(num) : StrFormat("%d/%d", num, den)))
                return UsageError("--fps wants a rate such as 25 or 30000/1001, not \"" + v + "\"");
            A.Fps = v;
        } else if (a == "--subtitles") {
            if (!need("--subtitles") || v.empty()) return UsageError("--subtitles needs copy or an encoder name");
            A.Subtitles = v;
        } else if (a == "--preview") {
            if (!need("--preview") || v.empty()) return UsageError("--preview needs a folder");
            A.PreviewDir = v;
        } else if (a == "--streams") {
            if (!need("--streams") || v != "all") return UsageError("--streams takes \"all\"");
            A.AllStreams = true;
        } else if (a == "--quiet" || a == "-q") {
            A.Quiet = true;
        } else if (a == "--") {
            for (++i; i < argc; ++i) A.Files.push_back(argv[i]);
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            return UsageError("unknown option \"" + a + "\"");
        } else {
            A.Files.push_back(a);
        }
        if (r) return r;
    }
    if (A.Profile >= 0) {
        QString ext, codec, error;
        int rate = 0, bitRate = 0, channels = 0;
        if (!ProfileOptions(A.Profile, ext, codec, rate, bitRate, channels, &error)) {
            if (error.startsWith("no such profile")) return UsageError(error.toStdString());
            std::fprintf(stderr, "velotune-cli convert: %s\n", error.toUtf8().constData());
            return 1;
        }
        // Options given on the command line win over the profile's.
        if (!A.ExtGiven) A.Ext = ext.toStdString();
        if (A.Codec.empty()) A.Codec = codec.toStdString();
        if (A.Rate < 0) A.Rate = rate;
        if (A.Bitrate < 0) A.Bitrate = bitRate;
        if (A.Channels < 0) A.Channels = channels;
    }
    if (A.VideoCodec.empty() && (!A.Size.empty() || !A.Fps.empty() || !A.PreviewDir.empty()))
        return UsageError("--size, --fps and --preview need --video-codec");
    if (A.Files.empty()) return UsageError("no files to convert");
    if (A.Join && A.Files.size() > 20) return UsageError("at most 20 files can be joined");
    if (A.Join && (A.Start != kNoTime || A.Length != kNoTime))
        return UsageError("--start and --length apply to separate conversions only");
    return 0;
}

// OUTPUT_DIR/NAME+EXT, NAME being the file name up to its last ".".
std::string OutputName(const TConvertArgs& A, const std::string& AFile) {
    std::string name = fs::path(AFile).filename().string();
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    if (A.OutputDir == ".") return name + A.Ext;
    return (fs::path(A.OutputDir) / (name + A.Ext)).string();
}

// "--streams all": one "new" option line for every stream of a kind past the first
// (the output makes the first of each kind itself).
std::string ExtraStreamLines(const AVFormatContext* ic) {
    int audio = 0, video = 0, subtitles = 0;
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        const AVStream* st = ic->streams[i];
        switch (st->codecpar->codec_type) {
            case AVMEDIA_TYPE_AUDIO: ++audio; break;
            case AVMEDIA_TYPE_VIDEO:
                if (!(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) ++video;  // cover art is no video
                break;
            case AVMEDIA_TYPE_SUBTITLE: ++subtitles; break;
            default: break;
        }
    }
    std::string lines;
    for (int i = 1; i < video; ++i) lines += "newvideo=\n";
    for (int i = 1; i < audio; ++i) lines += "newaudio=\n";
    for (int i = 1; i < subtitles; ++i) lines += "newsubtitle=\n";
    return lines;
}

// The input of the run that AOutput would overwrite, or null.
// The run's inputs by file identity, made once: looking an output up costs one stat,
// whatever the number of inputs (a library of ten thousand files).
class TInputIndex {
public:
    explicit TInputIndex(const std::vector<std::string>& AInputs) {
        for (const std::string& f : AInputs) {
            struct stat st;
            if (::stat(f.c_str(), &st) == 0)
                FById.emplace(std::pair{st.st_dev, st.st_ino}, &f);
            else
                FMissing.push_back(&f);  // compared by name, as SameFile does
        }
    }
    // The input an output would overwrite, or null.
    const std::string* At(const std::string& AOutput) const {
        struct stat st;
        if (::stat(AOutput.c_str(), &st) == 0) {
            const auto it = FById.find({st.st_dev, st.st_ino});
            return it == FById.end() ? nullptr : it->second;
        }
        for (const std::string* f : FMissing)
            if (SameFile(*f, AOutput)) return f;
        return nullptr;
    }

private:
    std::map<std::pair<dev_t, ino_t>, const std::string*> FById;
    std::vector<const std::string*> FMissing;
};

// Refuses an output that is an input of the run (AFile's own or another's; a joined
// output names AFile ""): true when it is.
bool OverwritesAnInput(const TInputIndex& AInputs, const std::string& AFile, const std::string& AOutput) {
    const std::string* input = AInputs.At(AOutput);
    if (!input) return false;
    if (AFile.empty() || *input == AFile)
        std::fprintf(stderr, "velotune-cli: %s: the output would overwrite this input\n", input->c_str());
    else
        std::fprintf(stderr, "velotune-cli: %s: the output %s would overwrite an input of this run\n", AFile.c_str(),
                     AOutput.c_str());
    return true;
}

}  // namespace

int ConvertCommand(int argc, char** argv) {
    TConvertArgs A;
    bool help = false;
    if (const int r = ParseArgs(argc, argv, A, help)) return r;
    if (help) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    TSignalWatch interruption;  // before any thread starts
    if (!FFLoader().Load(MediaLibraries)) {
        std::fprintf(stderr, "velotune-cli: %s\n", TFFLoader::LastErrMsg().c_str());
        return 1;
    }
    std::error_code ec;
    if (std::string unused, why; !InputName(A.OutputDir, unused, why)) {
        std::fprintf(stderr, "velotune-cli: %s\n", why.c_str());  // a folder here, never a server
        return 1;
    }
    fs::create_directories(A.OutputDir, ec);  // a missing output folder is made
    if (!fs::is_directory(A.OutputDir, ec)) {
        std::fprintf(stderr, "velotune-cli: cannot make the output folder \"%s\"\n", A.OutputDir.c_str());
        return 1;
    }

    TOutputOptions base;
    base.AudioCodec = A.Codec;
    base.AudioBitrate = A.Bitrate;
    base.AudioSampleRate = A.Rate;
    base.AudioChannels = A.Channels;
    base.AudioVolume = A.Volume;
    base.TimeLength = A.Length;
    base.ExtOptions = A.ExtOptions;
    // An audio converter: a video file gives its sound, as in the application, unless
    // the video (or every stream) is asked for.
    base.DisableVideo = A.VideoCodec.empty() && !A.AllStreams;
    base.VideoCodec = !A.VideoCodec.empty() ? A.VideoCodec : A.AllStreams ? "copy" : "";
    base.FrameSize = A.Size;
    base.FrameRate = A.Fps;
    base.DisableSubtitle = A.Subtitles.empty() && !A.AllStreams;
    base.SubtitleCodec = !A.Subtitles.empty() ? A.Subtitles : A.AllStreams ? "copy" : "";

    TFFEncoder encoder;
    // Ctrl-C while an input opens (a FIFO without a writer) ends the wait.
    const TSignalWatch::THook abortOpening(interruption, [&] { encoder.AbortOpening(); });
    std::vector<TTaskView> views;
    int converted = 0, failedCount = 0;  // on the main thread
    auto addOutput = [&](int ATask, const std::string& AOutput, bool AJoin) {
        TOutputOptions o = base;
        o.Join = AJoin;
        if (A.AllStreams) o.ExtOptions += ExtraStreamLines(encoder.Task(ATask).InputFile(0));
        if (!encoder.SetOutputFile(ATask, LocalFileName(AOutput), &o)) {
            std::fprintf(stderr, "velotune-cli: %s: %s\n", AOutput.c_str(), encoder.LastErrMsg().c_str());
            encoder.RemoveTask(ATask);
            return false;
        }
        views.push_back({AOutput});
        return true;
    };
    if (A.Join) {
        const std::string out =
            A.OutputDir == "." ? "Joined" + A.Ext : (fs::path(A.OutputDir) / ("Joined" + A.Ext)).string();
        int task = -1;
        if (OverwritesAnInput(TInputIndex(A.Files), "", out)) return 1;
        for (const std::string& f : A.Files) {
            std::string name, why;
            const bool ok = InputName(f, name, why) &&
                            (task < 0 ? (task = encoder.AddTask(name)) >= 0 : encoder.AddInputFile(task, name));
            if (!ok) {
                std::fprintf(stderr, "velotune-cli: %s\n", FileReason(f, why.empty() ? encoder.LastErrMsg() : why).c_str());
                return 1;  // a join without one of its parts is not the file asked for
            }
        }
        if (!addOutput(task, out, true)) return 1;
    } else {
        std::map<std::string, std::string> outputs;  // output -> its input
        const TInputIndex inputs(A.Files);
        for (const std::string& f : A.Files) {
            const std::string out = OutputName(A, f);
            if (OverwritesAnInput(inputs, f, out)) {
                ++failedCount;
                continue;
            }
            if (!outputs.emplace(out, f).second) {
                std::fprintf(stderr, "velotune-cli: %s: %s is already the output of %s\n", f.c_str(), out.c_str(),
                             outputs[out].c_str());
                ++failedCount;
                continue;
            }
            TInputOptions in;
            in.TimeStart = A.Start;
            std::string name, why;
            const int task = InputName(f, name, why) ? encoder.AddTask(name, &in) : -1;
            if (task < 0) {
                std::fprintf(stderr, "velotune-cli: %s\n", FileReason(f, why.empty() ? encoder.LastErrMsg() : why).c_str());
                ++failedCount;
                continue;
            }
            if (!addOutput(task, out, false)) ++failedCount;
        }
    }
    const auto totals = [&] {
        if (A.Quiet) return;
        const size_t all = A.Join ? 1 : A.Files.size();
        if (failedCount > 0)
            std::printf("%d of %zu files converted, %d failed\n", converted, all, failedCount);
        else
            std::printf("%d of %zu files converted\n", converted, all);
    };
    if (encoder.TasksCount() == 0 || interruption.Interrupted) {
        if (interruption.Interrupted) std::fprintf(stderr, "velotune-cli: stopped by the user\n");
        totals();
        return 1;
    }

    const bool terminal = isatty(STDOUT_FILENO) != 0;
    TProgressView view(views, terminal, A.Quiet);
    TEvent allDone;
    encoder.SetProgressInterval(terminal ? 200 : 1000);
    encoder.SetOnProgress([&](TCustomEncoder*, const TProgressInfo* p) {
        if (p->TaskIndex >= 0) view.Progress(p->TaskIndex, p->CurrentDuration, p->TotalDuration);
    });
    if (!A.PreviewDir.empty()) {
        std::error_code ec;
        fs::create_directories(A.PreviewDir, ec);
        // On the main thread (the encoder hands the bitmap over and waits): OUTPUT-NAME
        // and the picture's time, so the files sort in their order.
        encoder.SetOnPreviewBitmap([&](TCustomEncoder*, const TPreviewInfo& p) {
            const std::string name = fs::path(views[static_cast<size_t>(p.TaskIndex)].Name).stem().string();
            const std::string file =
                (fs::path(A.PreviewDir) / StrFormat("%s-%010lld.png", name.c_str(), static_cast<long long>(p.PTS / 1000)))
                    .string();
            std::string error;
            if (!WritePng(*p.Bitmap, file, error)) std::fprintf(stderr, "velotune-cli: %s\n", error.c_str());
        });
        encoder.SetPreviewBitmap(true);
    }
    // Terminations arrive on delivery threads; the display is the main thread's.
    encoder.SetOnTerminate([&](TCustomEncoder*, const TTerminateInfo& t) {
        CallInMainThread([&, t] {
            if (t.TaskIndex < 0) {
                allDone.Set();
                return;
            }
            const std::string& name = views[static_cast<size_t>(t.TaskIndex)].Name;
            // A failure first: a task whose output could not be written may have reached
            // the end of its input.
            if (t.Exception) {
                ++failedCount;
                view.Ended(t.TaskIndex, "velotune-cli: " + FileReason(name, t.ExceptionMsg), true);
            } else if (t.Finished) {
                ++converted;
                view.Ended(t.TaskIndex, name + ": done", false);
            } else {
                ++failedCount;
                view.Ended(t.TaskIndex,
                           "velotune-cli: " + name + ": stopped" + (t.StopNote.empty() ? "" : "; " + t.StopNote), true);
            }
        });
    });
    encoder.Start(A.Jobs);
    bool stopping = false;
    while (!allDone.IsSet()) {
        WaitServicing([&] { return allDone.IsSet() || (interruption.Interrupted && !stopping); });
        if (interruption.Interrupted && !stopping) {
            stopping = true;
            encoder.Stop(true);
        }
    }
    ServiceMainThreadCalls();
    view.Finish();
    if (stopping) std::fprintf(stderr, "velotune-cli: stopped by the user\n");
    totals();
    return failedCount > 0 || stopping ? 1 : 0;
}

}  // namespace vt::cli
