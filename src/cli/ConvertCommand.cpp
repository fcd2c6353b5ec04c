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
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/ConversionFigures.h"
#include "app/MediaFolders.h"
#include "app/Profiles.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/PreviewWriter.h"
#include "media/base/FFLoad.h"
#include "media/base/FFLog.h"
#include "media/base/FFUtils.h"
#include "media/base/Threads.h"
#include "media/transcode/FFEncode.h"
#include "media/transcode/FFmpeg.h"

namespace vt::cli {

const char* const ConvertUsage = "convert [options] FILE...   (--help for the options)";

namespace {

namespace fs = std::filesystem;

const char* const kHelp =
    "usage: velotune-cli convert [options] FILE|FOLDER...\n"
    "Converts each FILE to OUTPUT_DIR/NAME.EXT, NAME being the file name without its\n"
    "extension; with --join, all files into OUTPUT_DIR/Joined.EXT. A FOLDER gives its media\n"
    "files and those of the folders below it, in name order.\n"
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
    "      --jobs N           convert N files at once (default: the number of cores); with fewer\n"
    "                         files than that, a file's audio is encoded on the idle cores, in chunks\n"
    "      --one-core-per-file  never encode one file's audio on several cores\n"
    "      --chunk-seconds S  length of those chunks, 1 to 3600 seconds (default 30)\n"
    "      --existing replace|skip|rename  an output that exists already is replaced (by a\n"
    "                         whole new file renamed into place; the default), left as it is\n"
    "                         (the file is skipped), or kept beside a new NAME (2).EXT\n"
    "      --keep-folders     the files of a FOLDER go to the same folders under the output\n"
    "                         folder (FOLDER's own name first), as album folders\n"
    "      --video-codec NAME video encoder, e.g. libx264, mpeg4, libvpx: the output keeps the\n"
    "                         first video stream (without it, a video file gives only its sound)\n"
    "      --size WXH         picture size of the video, e.g. 640x360 (default: the input's)\n"
    "      --fps R            frame rate of the video, e.g. 25 or 30000/1001 (default: the input's)\n"
    "      --subtitles copy|NAME  keep the first subtitle stream, copied or encoded (ass, subrip,\n"
    "                         mov_text...); without it, subtitles are left out\n"
    "      --preview DIR      write preview pictures of the video into DIR as NAME-MILLISECONDS.png:\n"
    "                         at most one per tenth of a second of video time, the first picture\n"
    "                         at or after a tenth of a second past the last one written (at 25 fps\n"
    "                         every third picture, 120 ms apart); pictures the writer cannot keep\n"
    "                         up with are dropped, and the run says how many\n"
    "      --streams all      keep every audio, video and subtitle stream of each file; video\n"
    "                         and subtitles are copied unless --video-codec or --subtitles say\n"
    "                         otherwise (default: the first audio stream only)\n"
    "      --option NAME=VALUE  a further transcoder option (repeatable), e.g. ab=96000\n"
    "      --quiet            no progress, only errors\n"
    "      --help             this text\n"
    "\n"
    "--start and --length apply to separate conversions only; --size, --fps and --preview need\n"
    "--video-codec.\n"
    "The run ends with its counts: \"K of N files converted, F failed, S skipped, in m:ss\".\n"
    "Exit status: 0 every file converted (or skipped), 1 a file failed or the run was stopped,\n"
    "2 wrong usage.\n";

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
    enum TExisting { exReplace, exSkip, exRename } Existing = exReplace;
    bool KeepFolders = false;
    bool OneCorePerFile = false;
    int ChunkSeconds = 30;
    std::vector<std::string> Files;  // as given: files and folders
};

// A file to convert: given, or found in a given folder.
struct TSource {
    std::string File;
    std::string Subfolder;  // the folder's name and the path below it ("" for a file given)
    bool Probe = false;     // found without a media extension: left out quietly unless it has sound
};

// One task's state for the display.
struct TTaskView {
    std::string Name;  // the output file
    bool Running = false;
};

// Progress bars redrawn in place on a terminal: one per running task and one for all,
// with the time left. Each task weighs the length it converts, so the run's share never
// goes back when a task starts, and a stopped task counts what it did, never whole.
class TProgressView {
public:
    TProgressView(std::vector<TTaskView>& ATasks, const std::vector<double>& AWeights, bool ATerminal, bool AQuiet)
        : FTasks(ATasks), FTerminal(ATerminal), FQuiet(AQuiet) {
        FGauges.Reset(AWeights);
    }

    void Progress(int ATask, int64_t ADone, int64_t ATotal) {
        FTasks[static_cast<size_t>(ATask)].Running = true;
        FGauges.Update(ATask, ADone, ATotal);
        Redraw();
    }

    // AWhole: the task is done with (finished or failed), not stopped part way.
    void Ended(int ATask, const std::string& ALine, bool AError, bool AWhole) {
        FTasks[static_cast<size_t>(ATask)].Running = false;
        FGauges.Ended(ATask, AWhole);
        ++FEnded;
        Clear();
        if (AError)
            std::fprintf(stderr, "%s\n", ALine.c_str());
        else if (!FQuiet)
            std::printf("%s\n", ALine.c_str());
        std::fflush(stdout);
        Redraw();
    }

    // A line on stderr that leaves the bars as they were.
    void Note(const std::string& ALine) {
        Clear();
        std::fprintf(stderr, "%s\n", ALine.c_str());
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
        for (int i = 0; i < FGauges.TaskCount(); ++i) {
            if (!FTasks[size_t(i)].Running) continue;
            const int percent = FGauges.TaskPercent(i);
            std::printf("%s %3d%%  %s\n", Bar(percent / 100.0).c_str(), std::max(percent, 0),
                        FTasks[size_t(i)].Name.c_str());
            ++FLines;
        }
        FShown = std::max(FShown, FGauges.Done());  // never back
        FTimeLeft.Sample(TTimeLeft::TClock::now(), FShown);
        std::string left = TimeLeftText(FTimeLeft.Seconds());
        if (!left.empty()) left = "  " + left;
        // Whole percents only when all is done: 99.6 % shows as 99.
        std::printf("%s %3d%%  %d of %d files%s\n", Bar(FShown).c_str(), static_cast<int>(FShown * 100), FEnded,
                    FGauges.TaskCount(), left.c_str());
        ++FLines;
        std::fflush(stdout);
    }

    std::vector<TTaskView>& FTasks;
    bool FTerminal, FQuiet;
    int FLines = 0, FEnded = 0;
    double FShown = 0;
    TRunGauges FGauges;
    TTimeLeft FTimeLeft;
};

// What the options say together: the profile's values under the options given, and the
// combinations that cannot be.
int CheckArgs(TConvertArgs& A) {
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

// A check that refuses a value for AWhy unless AOk holds.
TArguments::TCheck Refuse(std::function<bool(const std::string&)> AOk, std::function<void(const std::string&)> ATake,
                          std::string AWhy) {
    return [AOk = std::move(AOk), ATake = std::move(ATake), AWhy = std::move(AWhy)](const std::string&,
                                                                                   const std::string& AValue) {
        if (!AOk(AValue)) return AWhy + ", not \"" + AValue + "\"";
        ATake(AValue);
        return std::string();
    };
}

// argv[0] is "convert"; 0 once every argument is taken, else the exit status (0 after
// the help, 2 on wrong usage).
int ParseArgs(int argc, char** argv, TConvertArgs& A, bool& AHelp) {
    AHelp = false;
    TArguments args([](const std::string& AWhy) { return UsageError(AWhy); }, [&AHelp] { AHelp = true; });
    args.Text({"-o", "--output-dir"}, A.OutputDir, "a folder");
    args.Value({"--ext"}, "an extension",
               Refuse([](const std::string& v) { return v.size() >= 2 && v[0] == '.' && v.find('/') == std::string::npos; },
                      [&A](const std::string& v) {
                          A.Ext = v;
                          A.ExtGiven = true;
                      },
                      "--ext wants an extension such as .ogg"));
    args.Number({"--profile"}, 0, 1000000, A.Profile).Text({"--codec"}, A.Codec, "an encoder name", true);
    args.Number({"--bitrate"}, 1000, 10000000, A.Bitrate).Number({"--rate"}, 1000, 768000, A.Rate);
    args.Number({"--channels"}, 1, 64, A.Channels).Number({"--jobs"}, 1, 64, A.Jobs);
    int volumePercent = 0;
    args.Number({"--volume"}, 1, 5000, volumePercent);
    args.Time({"--start"}, A.Start).Time({"--length"}, A.Length);
    args.Switch({"--join"}, [&A] { A.Join = true; });
    args.Switch({"--one-core-per-file"}, [&A] { A.OneCorePerFile = true; });
    args.Number({"--chunk-seconds"}, 1, 3600, A.ChunkSeconds);
    args.Value({"--option"}, "NAME=VALUE", [&A](const std::string&, const std::string& v) {
        const size_t eq = v.find('=');
        if (eq == std::string::npos || eq == 0) return "--option wants NAME=VALUE, not \"" + v + "\"";
        if (v.find('\n') != std::string::npos || v.find('\r') != std::string::npos) return std::string("--option takes one line");
        A.ExtOptions += v + "\n";
        return std::string();
    });
    args.Text({"--video-codec"}, A.VideoCodec, "an encoder name", true);
    args.Value({"--size"}, "WxH", Refuse([](const std::string& v) {
                   int w = 0, h = 0;
                   return sscanf(v.c_str(), "%dx%d", &w, &h) == 2 && w >= 2 && h >= 2 && w <= 16384 && h <= 16384 &&
                          v == StrFormat("%dx%d", w, h);
               },
               [&A](const std::string& v) { A.Size = v; }, "--size wants WIDTHxHEIGHT such as 640x360"));
    args.Value({"--fps"}, "a frame rate", Refuse([](const std::string& v) {
                   int num = 0, den = 1;
                   const int n = sscanf(v.c_str(), "%d/%d", &num, &den);
                   return n >= 1 && num >= 1 && num <= 1000000 && den >= 1 && den <= 1000000 &&
                          v == (n == 1 ? std::to_string(num) : StrFormat("%d/%d", num, den));
               },
               [&A](const std::string& v) { A.Fps = v; }, "--fps wants a rate such as 25 or 30000/1001"));
    args.Text({"--subtitles"}, A.Subtitles, "copy or an encoder name", true);
    args.Text({"--preview"}, A.PreviewDir, "a folder", true);
    args.Value({"--streams"}, "a value", [&A](const std::string&, const std::string& v) {
        if (v != "all") return std::string("--streams takes \"all\"");
        A.AllStreams = true;
        return std::string();
    });
    args.Value({"--existing"}, "replace, skip or rename", [&A](const std::string&, const std::string& v) {
        const std::pair<const char*, TConvertArgs::TExisting> choices[] = {
            {"replace", TConvertArgs::exReplace}, {"skip", TConvertArgs::exSkip}, {"rename", TConvertArgs::exRename}};
        for (const auto& [name, choice] : choices)
            if (v == name) {
                A.Existing = choice;
                return std::string();
            }
        return "--existing takes replace, skip or rename, not \"" + v + "\"";
    });
    args.Switch({"--keep-folders"}, [&A] { A.KeepFolders = true; }).Switch({"--quiet", "-q"}, [&A] { A.Quiet = true; });
    if (const int r = args.Parse(argc, argv); r != TArguments::Done) return r;
    A.Files = std::move(args.Files);
    if (volumePercent > 0) A.Volume = AudioVolumeFromPercent(volumePercent);
    if (A.Length != kNoTime && A.Length <= 0) return UsageError("--length must be more than 0");
    return CheckArgs(A);
}

// OUTPUT_DIR[/SUBFOLDER]/NAME+EXT, NAME being the file name up to its last ".".
std::string OutputName(const TConvertArgs& A, const TSource& ASource) {
    std::string name = fs::path(ASource.File).filename().string();
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    fs::path folder(A.OutputDir);
    if (A.KeepFolders && !ASource.Subfolder.empty()) folder /= ASource.Subfolder;
    if (folder == ".") return name + A.Ext;
    return (folder / (name + A.Ext)).string();
}

// The files to convert: each FILE as given, each FOLDER's media files in name order.
// False (with the message said) for a folder that cannot be read or holds none.
bool ListSources(const TConvertArgs& A, std::vector<TSource>& ASources) {
    for (const std::string& f : A.Files) {
        std::error_code ec;
        if (!fs::is_directory(f, ec)) {
            ASources.push_back({f, {}, false});
            continue;
        }
        const size_t before = ASources.size();
        const bool readable = FindMediaFiles(QString::fromStdString(f), [&](const TFoundFile& AFound) {
            ASources.push_back({AFound.Path.toStdString(), AFound.Subfolder.toStdString(), !AFound.Known});
            return true;
        });
        if (!readable || ASources.size() == before) {
            std::fprintf(stderr, "velotune-cli: %s: %s\n", f.c_str(),
                         readable ? "the folder holds no media files" : "the folder cannot be read");
            return false;
        }
    }
    return true;
}

// " (2)", " (3)"... before the extension: the first name neither on disk nor taken.
std::string NumberedName(const std::string& AOutput, const std::map<std::string, std::string>& ATaken) {
    const fs::path p(AOutput);
    const std::string stem = (p.parent_path() / p.stem()).string(), ext = p.extension().string();
    for (int n = 2;; ++n) {
        const std::string name = StrFormat("%s (%d)%s", stem.c_str(), n, ext.c_str());
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(name, ec)) && !ATaken.count(name)) return name;
    }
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

// One run of the command: its tasks, their display and the counts it ends with. Built
// and run on the main thread; terminations come back to it through CallInMainThread.
class TConvertRun {
public:
    TConvertRun(const TConvertArgs& AArgs, TSignalWatch& AInterruption) : A(AArgs), FInterruption(AInterruption) {
        FBase.AudioCodec = A.Codec;
        FBase.AudioBitrate = A.Bitrate;
        FBase.AudioSampleRate = A.Rate;
        FBase.AudioChannels = A.Channels;
        FBase.AudioVolume = A.Volume;
        FBase.TimeLength = A.Length;
        FBase.ExtOptions = A.ExtOptions;
        // An audio converter: a video file gives its sound, as in the application, unless
        // the video (or every stream) is asked for.
        FBase.DisableVideo = A.VideoCodec.empty() && !A.AllStreams;
        FBase.VideoCodec = !A.VideoCodec.empty() ? A.VideoCodec : A.AllStreams ? "copy" : "";
        FBase.FrameSize = A.Size;
        FBase.FrameRate = A.Fps;
        FBase.DisableSubtitle = A.Subtitles.empty() && !A.AllStreams;
        FBase.SubtitleCodec = !A.Subtitles.empty() ? A.Subtitles : A.AllStreams ? "copy" : "";
    }

    // Sets the tasks up; false when the run cannot go on (a join without one of its parts).
    bool SetUp(const std::vector<TSource>& ASources) {
        FCount = A.Join ? 1 : ASources.size();
        return A.Join ? SetUpJoin(ASources) : (SetUpSeparate(ASources), true);
    }

    int Run() {
        if (FEncoder.TasksCount() == 0 || FInterruption.Interrupted) {
            if (FInterruption.Interrupted) std::fprintf(stderr, "velotune-cli: stopped by the user\n");
            Totals();
            return FFailed > 0 || FInterruption.Interrupted ? 1 : 0;
        }
        const bool terminal = isatty(STDOUT_FILENO) != 0;
        TProgressView view(FViews, FWeights, terminal, A.Quiet);
        FEncoder.SetProgressInterval(terminal ? 200 : 1000);
        // Reports and preview pictures are taken on the conversion threads, and reports go
        // on to the display, the main thread's, without waiting: a conversion thread that
        // waited for the main thread at each of them would sleep, wake on the other core
        // and refill its caches there (a tenth slower with a picture every 120 ms).
        FEncoder.SetTriggerEventInMainThread(false);
        FEncoder.SetOnProgress([&view](TCustomEncoder*, const TProgressInfo* p) {
            if (p->TaskIndex < 0) return;
            PostToMainThread([&view, task = p->TaskIndex, done = p->CurrentDuration, total = p->TotalDuration] {
                view.Progress(task, done, total);
            });
        });
        if (!A.PreviewDir.empty()) WritePreviews(view);
        TEvent allDone;
        // Terminations arrive on delivery threads; the display is the main thread's.
        FEncoder.SetOnTerminate([&](TCustomEncoder*, const TTerminateInfo& t) {
            CallInMainThread([&, t] {
                if (t.TaskIndex < 0) return allDone.Set();
                Ended(view, t);
            });
        });
        FEncoder.SetSplitLongFiles(!A.OneCorePerFile);
        FEncoder.SetChunkSeconds(A.ChunkSeconds);
        FEncoder.Start(A.Jobs);
        bool stopping = false;
        while (!allDone.IsSet()) {
            WaitServicing([&] { return allDone.IsSet() || (FInterruption.Interrupted && !stopping); });
            if (FInterruption.Interrupted && !stopping) {
                stopping = true;
                FEncoder.Stop(true);
            }
        }
        ServiceMainThreadCalls();
        if (FPreviews) FPreviews->Finish();  // the pictures still queued; its notes are posted
        ServiceMainThreadCalls();
        view.Finish();
        if (stopping) std::fprintf(stderr, "velotune-cli: stopped by the user\n");
        Totals();
        return FFailed > 0 || FStopped > 0 || stopping ? 1 : 0;
    }

    TFFEncoder& Encoder() { return FEncoder; }

private:
    bool SetUpJoin(const std::vector<TSource>& ASources) {
        const std::string out =
            A.OutputDir == "." ? "Joined" + A.Ext : (fs::path(A.OutputDir) / ("Joined" + A.Ext)).string();
        std::vector<std::string> files;
        for (const TSource& s : ASources) files.push_back(s.File);
        if (OverwritesAnInput(TInputIndex(files), "", out)) return false;
        std::string output = out;
        if (!ExistingOutput(output, "the joined files", {})) return true;
        int task = -1;
        double weight = 0;
        for (const TSource& s : ASources) {
            std::string name, why;
            const bool ok = InputName(s.File, name, why) &&
                            (task < 0 ? (task = FEncoder.AddTask(name)) >= 0 : FEncoder.AddInputFile(task, name));
            if (!ok) {
                std::fprintf(stderr, "velotune-cli: %s\n", FileReason(s.File, why.empty() ? FEncoder.LastErrMsg() : why).c_str());
                return false;  // a join without one of its parts is not the file asked for
            }
            weight += Weight(FEncoder.Task(task).InputFile(FEncoder.Task(task).InputFileCount() - 1), s.File);
        }
        if (!AddOutput(task, output, true, weight)) return false;
        return true;
    }

    void SetUpSeparate(const std::vector<TSource>& ASources) {
        std::map<std::string, std::string> outputs;  // output -> its input
        std::vector<std::string> files;
        for (const TSource& s : ASources) files.push_back(s.File);
        const TInputIndex inputs(files);
        for (const TSource& s : ASources) {
            std::string out = OutputName(A, s);
            if (OverwritesAnInput(inputs, s.File, out)) {
                ++FFailed;
                continue;
            }
            if (outputs.count(out) && A.Existing == TConvertArgs::exRename) out = NumberedName(out, outputs);
            // Renamed when it exists: the new name is taken too, for the files after it.
            if (!ExistingOutput(out, s.File, outputs)) continue;
            if (!outputs.emplace(out, s.File).second) {
                std::fprintf(stderr, "velotune-cli: %s: %s is already the output of %s\n", s.File.c_str(), out.c_str(),
                             outputs[out].c_str());
                ++FFailed;
                continue;
            }
            if (!s.Subfolder.empty() && A.KeepFolders) {
                std::error_code ec;
                fs::create_directories(fs::path(out).parent_path(), ec);
            }
            TInputOptions in;
            in.TimeStart = A.Start;
            std::string name, why;
            const int task = InputName(s.File, name, why) ? FEncoder.AddTask(name, &in) : -1;
            if (s.Probe && (task < 0 || !HasSound(FEncoder.Task(task).InputFile(0)))) {
                if (task >= 0) FEncoder.RemoveTask(task);
                --FCount;  // found in a folder and no media after all: not one of the run's files
                continue;
            }
            if (task < 0) {
                std::fprintf(stderr, "velotune-cli: %s\n", FileReason(s.File, why.empty() ? FEncoder.LastErrMsg() : why).c_str());
                ++FFailed;
                continue;
            }
            if (!AddOutput(task, out, false, Weight(FEncoder.Task(task).InputFile(0), s.File))) ++FFailed;
        }
    }

    // What becomes of an output that exists: false when the file is skipped; AOutput
    // renamed for --existing rename.
    bool ExistingOutput(std::string& AOutput, const std::string& AFile,
                        const std::map<std::string, std::string>& ATaken) {
        std::error_code ec;
        if (A.Existing == TConvertArgs::exReplace || !fs::exists(fs::symlink_status(AOutput, ec))) return true;
        if (A.Existing == TConvertArgs::exRename) {
            AOutput = NumberedName(AOutput, ATaken);
            return true;
        }
        ++FSkipped;
        if (!A.Quiet) std::printf("%s: skipped, %s exists\n", AFile.c_str(), AOutput.c_str());
        return false;
    }

    bool AddOutput(int ATask, const std::string& AOutput, bool AJoin, double AWeight) {
        TOutputOptions o = FBase;
        o.Join = AJoin;
        if (A.AllStreams) o.ExtOptions += ExtraStreamLines(FEncoder.Task(ATask).InputFile(0));
        if (!FEncoder.SetOutputFile(ATask, LocalFileName(AOutput), &o)) {
            std::fprintf(stderr, "velotune-cli: %s: %s\n", AOutput.c_str(), FEncoder.LastErrMsg().c_str());
            FEncoder.RemoveTask(ATask);
            return false;
        }
        FViews.push_back({AOutput});
        FWeights.push_back(AWeight);
        return true;
    }

    // The length a file converts (microseconds), or its size at 128 kbit/s when unknown.
    double Weight(const AVFormatContext* AInput, const std::string& AFile) const {
        int64_t length = AInput && AInput->duration > 0 ? AInput->duration : -1;
        if (length > 0 && A.Start != kNoTime) length = std::max<int64_t>(length - A.Start, 0);
        if (length > 0 && A.Length != kNoTime) length = std::min(length, A.Length);
        if (length > 0) return double(length);
        std::error_code ec;
        const auto size = fs::file_size(AFile, ec);
        return ec ? 1e6 : std::max(double(size) * 8 / 128000 * 1e6, 1.0);
    }

    static bool HasSound(const AVFormatContext* AInput) {
        if (!AInput) return false;
        for (unsigned i = 0; i < AInput->nb_streams; ++i)
            if (AInput->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return true;
        return false;
    }

    // The pictures go to a writer of their own; the encoder's handler, on the conversion
    // thread, only copies them.
    // The writer's notes come on its thread and are posted to the main thread, whose
    // display they pass through (Run finishes the writer while the view lives).
    void WritePreviews(TProgressView& AView) {
        std::error_code ec;
        fs::create_directories(A.PreviewDir, ec);
        FPreviews = std::make_unique<TPreviewWriter>([&AView](const std::string& ALine) {
            PostToMainThread([&AView, ALine] { AView.Note("velotune-cli: " + ALine); });
        });
        // OUTPUT-NAME and the picture's time, so the files sort in their order.
        cli::WritePreviews(FEncoder, *FPreviews, [this](const TPreviewInfo& p) {
            const std::string name = fs::path(FViews[static_cast<size_t>(p.TaskIndex)].Name).stem().string();
            return (fs::path(A.PreviewDir) /
                    StrFormat("%s-%010lld.png", name.c_str(), static_cast<long long>(p.PTS / 1000)))
                .string();
        });
    }

    void Ended(TProgressView& AView, const TTerminateInfo& t) {
        const std::string& name = FViews[static_cast<size_t>(t.TaskIndex)].Name;
        // A failure first: a task whose output could not be written may have reached
        // the end of its input.
        if (t.Exception) {
            ++FFailed;
            AView.Ended(t.TaskIndex, "velotune-cli: " + FileReason(name, t.ExceptionMsg), true, true);
        } else if (t.Finished) {
            ++FConverted;
            AView.Ended(t.TaskIndex, name + ": done", false, true);
        } else {
            ++FStopped;
            AView.Ended(t.TaskIndex, "velotune-cli: " + name + ": stopped" + (t.StopNote.empty() ? "" : "; " + t.StopNote),
                        true, false);
        }
    }

    void Totals() const {
        if (A.Quiet) return;
        std::string line = StrFormat("%d of %zu files converted, %d failed, %d skipped", FConverted, FCount, FFailed,
                                     FSkipped);
        if (FStopped > 0) line += StrFormat(", %d stopped", FStopped);
        std::printf("%s, in %s\n", line.c_str(), RunTimeText(FClock.Seconds()).c_str());
    }

    // Whole seconds since the run was made.
    struct TClock {
        std::chrono::steady_clock::time_point Start = std::chrono::steady_clock::now();
        int64_t Seconds() const {
            return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - Start).count();
        }
    };

    const TConvertArgs& A;
    TSignalWatch& FInterruption;
    TOutputOptions FBase;
    std::unique_ptr<TPreviewWriter> FPreviews;  // outlives the encoder, whose handler refers to it
    TFFEncoder FEncoder;
    std::vector<TTaskView> FViews;  // per task
    std::vector<double> FWeights;   // per task
    size_t FCount = 0;              // the files the run took
    int FConverted = 0, FFailed = 0, FSkipped = 0, FStopped = 0;
    TClock FClock;
};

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
    std::vector<TSource> sources;
    if (!ListSources(A, sources)) return 1;
    if (A.Join && sources.size() > 20) return UsageError("at most 20 files can be joined");

    TConvertRun run(A, interruption);
    // Ctrl-C while an input opens (a FIFO without a writer) ends the wait.
    const TSignalWatch::THook abortOpening(interruption, [&] { run.Encoder().AbortOpening(); });
    if (!run.SetUp(sources)) return 1;
    return run.Run();
}

}  // namespace vt::cli
