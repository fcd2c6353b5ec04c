// velotune-cli and a user's files: stops and read errors never cost an earlier output,
// inputs are never overwritten, devices and links are written through, any name is a
// file, and what a killed run left is cleared by the next.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

#include "AudioCheck.h"
#include "CliTestSupport.h"
#include "Fixtures.h"
#include "HttpListener.h"

using namespace vt;
using namespace vt::test;
namespace fs = std::filesystem;

namespace {

// Counts the entries in ADir whose name contains ".part-". This includes hidden ones, because
// directory_iterator skips only "." and "..". Each test ends by expecting zero, so no temporary
// output outlives a run, whether it succeeded or failed.
int PartFiles(const std::string& ADir) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(ADir)) n += e.path().filename().string().find(".part-") != std::string::npos;
    return n;
}

// Plain substring test, so an expected message may sit anywhere inside a longer stderr or stdout.
bool Has(const std::string& AText, const std::string& AWords) { return AText.find(AWords) != std::string::npos; }

}  // namespace

TEST(FileSafety, ARerunStoppedMidFileLeavesTheEarlierOutputByteForByte) {
    const std::string dir = TestDir();
    const std::string tone = MakeTone("cli_rerun.wav", 1000, 2, 44100, 2, "-c:a pcm_s16le");
    const std::string earlier = MakeTone("cli_rerun_earlier.flac", 440, 3, 44100, 2, "-c:a flac");
    // endless.flac is seeded with a 3 s FLAC before the stop, so the stopped run finds an earlier
    // output at its destination and the file can be compared byte for byte afterwards.
    ASSERT_EQ(test::Run("cp " + Q(earlier) + " " + Q(dir + "endless.flac")), 0);
    const int status = StopMidConversion(dir, tone, "--ext .flac");
    const std::string err = ReadAll(dir + "stderr.txt");
    EXPECT_EQ(status, 1) << err;
    // The message must say that the existing file was kept and the partial output removed; the
    // next two checks prove both halves.
    EXPECT_TRUE(Has(err, "endless.flac: stopped; the file that was there is kept and the partial output removed")) << err;
    // The stop must leave the seeded bytes untouched, not shortened or partly rewritten.
    EXPECT_EQ(ReadAll(dir + "endless.flac"), ReadAll(earlier));
    EXPECT_EQ(PartFiles(dir), 0);
}

TEST(FileSafety, AReadErrorFailsTheRunAndTheEarlierOutputStays) {
    const std::string dir = TestDir();
    // 32 MB: the disk gives up after 20 MB.
    const std::string big = MakeTone("cli_eio_source.wav", 440, 180, 44100, 2, "-c:a pcm_s16le");
    // 180 s of 44100 Hz stereo s16 is 180 * 44100 * 4 = 31,752,000 bytes, well past the point
    // where reading fails.
    ASSERT_EQ(test::Run("cp " + Q(big) + " " + Q(dir + "failing.wav")), 0);
    std::ofstream(dir + "failing.flac") << "an earlier conversion";
    // A sanitizer's runtime wants to be loaded first; here the shim is.
    const TRun failed =
        Cli(dir, "convert --ext .flac failing.wav",
            "LD_PRELOAD=" VT_EIO_SHIM " VT_EIO_MATCH=failing.wav VT_EIO_AFTER=20000000 "
            "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\"");
    // The ${ASAN_OPTIONS:+$ASAN_OPTIONS:} expansion in the environment above keeps any options
    // already set and appends verify_asan_link_order=0 after a colon; when nothing is set, only
    // the new option is passed.
    EXPECT_EQ(failed.Status, 1) << failed.Err;
    EXPECT_TRUE(Has(failed.Err, "failing.flac: Could not read failing.wav: I/O error")) << failed.Err;
    // No "done" line may appear for a file whose read failed, and the summary must count it as
    // failed.
    EXPECT_FALSE(Has(failed.Out, "done")) << failed.Out;
    EXPECT_TRUE(Has(failed.Out, "0 of 1 files converted, 1 failed")) << failed.Out;
    EXPECT_EQ(ReadAll(dir + "failing.flac"), "an earlier conversion");
    EXPECT_EQ(PartFiles(dir), 0);
}

// Both inputs map to g/a.mp3 under "--ext .mp3 -o g". The mp3 would be its own output, and the
// wav's output would land on the mp3 input, so each is refused with its own reason.
TEST(FileSafety, EveryOutputIsCheckedAgainstEveryInput) {
    const std::string dir = TestDir();
    fs::create_directories(dir + "g");
    ASSERT_EQ(test::Run("cp " + Q(MakeTone("cli_in_a.mp3", 440, 1, 44100, 2, "-c:a libmp3lame")) + " " + Q(dir + "g/a.mp3")), 0);
    ASSERT_EQ(test::Run("cp " + Q(MakeTone("cli_in_a.wav", 880, 1, 44100, 2, "-c:a pcm_s16le")) + " " + Q(dir + "g/a.wav")), 0);
    const std::string before = ReadAll(dir + "g/a.mp3");
    const TRun r = Cli(dir, "convert --ext .mp3 -o g g/a.mp3 g/a.wav");
    EXPECT_EQ(r.Status, 1);
    EXPECT_TRUE(Has(r.Err, "g/a.mp3: the output would overwrite this input")) << r.Err;
    EXPECT_TRUE(Has(r.Err, "g/a.wav: the output g/a.mp3 would overwrite an input of this run")) << r.Err;
    EXPECT_TRUE(Has(r.Out, "0 of 2 files converted, 2 failed")) << r.Out;
    // The refusals happen before anything is written, so the mp3 input keeps its exact bytes.
    EXPECT_EQ(ReadAll(dir + "g/a.mp3"), before);

    // pcm and frame refuse to write over what they read.
    for (const char* args : {"pcm g/a.wav -o g/a.wav", "frame g/a.wav --at 0 -o ./g/a.wav"}) {
        SCOPED_TRACE(args);
        const std::string wav = ReadAll(dir + "g/a.wav");
        const TRun p = Cli(dir, args);
        EXPECT_EQ(p.Status, 1);
        EXPECT_TRUE(Has(p.Err, "g/a.wav: the output would overwrite the input")) << p.Err;
        EXPECT_EQ(ReadAll(dir + "g/a.wav"), wav);
    }
}

// The first two checks pass a FIFO and a symlink to it as -o; the next two pass links to regular
// files. Each destination must keep its kind while the data goes through to what it names.
TEST(FileSafety, FifosAndLinksAreWrittenThroughNotReplaced) {
    const std::string dir = TestDir();
    const std::string tone = MakeTone("cli_through.wav", 440, 1, 44100, 2, "-c:a pcm_s16le");
    // A FIFO, and a link to it: a reader gets the samples, and both stay what they were.
    ASSERT_EQ(test::Run("mkfifo " + Q(dir + "pipe") + " && ln -s pipe " + Q(dir + "to_pipe")), 0);
    // The same FIFO is used for both iterations. Each time a new reader drains it into got.raw, so
    // the size check reflects only that run.
    for (const char* out : {"pipe", "to_pipe"}) {
        SCOPED_TRACE(out);
        // (The reader runs beside the tool, outside the folder Cli changes to.)
        const TRun r = Cli(dir, "pcm " + Q(tone) + " --rate 44100 --channels 2 -o " + out + " & cat " +
                                    Q(dir + "pipe") + " > " + Q(dir + "got.raw") + "; wait $!");
        // The tool runs in the background and cat in the foreground, so "wait $!" makes the
        // script's status the tool's own. A 1 s tone at 44100 Hz stereo s16 gives 44100 * 4 =
        // 176,400 bytes.
        EXPECT_EQ(r.Status, 0) << r.Err;
        EXPECT_EQ(fs::file_size(dir + "got.raw"), 44100u * 4);
        // symlink_status does not follow links, so this fails if the FIFO was replaced by a
        // regular file.
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dir + "pipe")));
    }
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir + "to_pipe")));

    // A link to a regular file: the file gets the new content, the link stays.
    std::ofstream(dir + "target.raw") << "older";
    ASSERT_EQ(test::Run("ln -s target.raw " + Q(dir + "link.raw")), 0);
    const TRun r = Cli(dir, "pcm " + Q(tone) + " --rate 8000 --channels 1 -o link.raw");
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir + "link.raw")));
    // Mono s16 at 8000 Hz for 1 s is 8000 * 2 = 16,000 bytes. This must land in the link's target,
    // not in a new file standing in for the link.
    EXPECT_EQ(fs::file_size(dir + "target.raw"), 8000u * 2);

    // convert's output is a link too: the file it names is converted into.
    fs::create_directories(dir + "music");
    std::ofstream(dir + "music/song.ogg") << "older";
    ASSERT_EQ(test::Run("cp " + Q(tone) + " " + Q(dir + "song.wav") + " && ln -s music/song.ogg " + Q(dir + "song.ogg")), 0);
    // convert names its output song.ogg next to the input, which here is the link into music/.
    const TRun c = Cli(dir, "convert song.wav");
    EXPECT_EQ(c.Status, 0) << c.Err;
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir + "song.ogg")));
    EXPECT_TRUE(CheckAudio(dir + "music/song.ogg").Ok);
    // Both the link's folder and the target's folder are checked, since a temporary file could
    // have been made beside either one.
    EXPECT_EQ(PartFiles(dir), 0);
    EXPECT_EQ(PartFiles(dir + "music"), 0);
}

TEST(FileSafety, LongNamesAndNamesWithColonsConvert) {
    const std::string dir = TestDir();
    const std::string tone = MakeTone("cli_names.wav", 440, 1, 44100, 2, "-c:a pcm_s16le");
    // 246 bytes plus ".wav" or ".ogg" reaches 250 bytes. That leaves little room, within the
    // common 255-byte name limit, for anything the tool adds to a name.
    const std::string longName = std::string(246, 'x');  // 250 bytes with ".ogg"
    for (const std::string& name : {longName, std::string("a:b"), std::string("Live: Song")}) {
        // Only the first 12 characters are traced, so failure messages stay readable for the long
        // name.
        SCOPED_TRACE(name.substr(0, 12));
        ASSERT_EQ(test::Run("cp " + Q(tone) + " " + Q(dir + name + ".wav")), 0);
        const TRun r = Cli(dir, "convert " + Q(name + ".wav"));
        EXPECT_EQ(r.Status, 0) << r.Err;
        const TAudioCheck c = CheckAudio(dir + name + ".ogg");
        ASSERT_TRUE(c.Ok) << c.Error;
        // A 1 s tone must convert whole, to within 10 ms.
        EXPECT_NEAR(c.Duration, 1.0, 0.01);
    }
    EXPECT_EQ(PartFiles(dir), 0);
}

TEST(FileSafety, NothingToWriteIsAFailureWithItsReason) {
    const std::string dir = TestDir();
    const std::string tone = MakeTone("cli_nothing.wav", 440, 2, 44100, 2, "-c:a pcm_s16le");
    struct TCase {
        const char* Args;
        const char* Reason;
    };
    // Each case stops the conversion from producing any audio in a different way. Example: the
    // tone lasts 2 s, so --start 10 lies 8 s past its end.
    for (const TCase& c : {TCase{"--start 10", "Nothing was written to cli_nothing.ogg: the start time 00:00:10.000 is "
                                               "past the end of the input (00:00:02.000)"},
                           TCase{"--option t=0", "Nothing was written to cli_nothing.ogg: the length to convert is zero"},
                           TCase{"--option an=1", "cli_nothing.ogg: Output file #0 does not contain any stream"}}) {
        SCOPED_TRACE(c.Args);
        const TRun r = Cli(dir, "convert " + std::string(c.Args) + " " + Q(tone));
        EXPECT_EQ(r.Status, 1);
        EXPECT_TRUE(Has(r.Err, c.Reason)) << r.Err;
        EXPECT_TRUE(Has(r.Out, "0 of 1 files converted, 1 failed")) << r.Out;
        // Apart from the status and message, no output file may exist, not even an empty one.
        EXPECT_FALSE(fs::exists(dir + "cli_nothing.ogg"));
    }
}

TEST(FileSafety, TheNextRunIntoAFolderRemovesAKilledRunsPartFile) {
    const std::string dir = TestDir();
    const std::string tone = MakeTone("cli_killed.wav", 440, 2, 44100, 2, "-c:a pcm_s16le");
    // endless.wav is a FIFO, so the converter reads what the writer sends and then waits for more
    // rather than seeing the end of the input.
    ASSERT_EQ(test::Run("mkfifo " + Q(dir + "endless.wav")), 0);
    // A run that waits for more input is killed outright once its part file is there.
    const std::string script = "cd " + Q(dir) + " && { sh -c '{ cat \"$0\"; exec sleep 30; } > endless.wav' " + Q(tone) +
                               " & w=$!; " VT_CLI " convert --quiet endless.wav & c=$!; "
                               "for i in $(seq 200); do ls -a | grep -q '^\\.endless\\.ogg\\.part-' && break; sleep 0.05; done; "
                               "sleep 0.3; kill -9 $c; wait $c; kill $w; wait $w; } >/dev/null 2>&1; exit 0";
    // In the script, the writer sends the tone and then execs sleep 30. The FIFO stays open, and
    // "kill $w" reaches the very process holding it. The script polls for the hidden part file up
    // to 200 times at 0.05 s, about 10 s, then waits 0.3 s and sends SIGKILL, so no clean-up in
    // the tool can run. It always exits 0, so only a failure to start bash fails this assertion.
    ASSERT_EQ(test::Run("bash -c " + Q(script)), 0);
    ASSERT_EQ(PartFiles(dir), 1) << "the killed run left its part file";
    // The new run converts a different input into the same folder. Removing the stale part file is
    // up to this run alone.
    const TRun r = Cli(dir, "convert " + Q(tone));
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(PartFiles(dir), 0);
    // The killed run must not have left a finished-looking output either.
    EXPECT_FALSE(fs::exists(dir + "endless.ogg"));
}

TEST(FileSafety, UrlsAreRefusedAndNoServerIsAsked) {
    const std::string dir = TestDir();
    ASSERT_EQ(test::Run("cp " + Q(MakeTone("cli_url.wav", 440, 1, 44100, 2, "-c:a pcm_s16le")) + " " + Q(dir + "a.wav")), 0);
    // A local HTTP server serves dir, so an URL here would really resolve if the tool tried to
    // open it.
    THttpListener server(dir);
    ASSERT_GT(server.Port(), 0);
    const std::string url = server.Url("a.wav");
    const std::string refused = ": only local files can be opened (\"";
    // The cases cover every command with an URL input, an URL in a --join list, an URL as the
    // output folder, and an URL behind a "cache:" prefix. Each must be refused before any
    // connection is made.
    for (const std::string& args : {"probe " + Q(url), "convert " + Q(url), "convert --join " + Q(url) + " a.wav",
                                    "pcm " + Q(url) + " -o a.raw", "frame " + Q(url) + " --at 0 -o a.png",
                                    "convert -o " + Q(server.Url("")) + " a.wav", "probe " + Q("cache:" + url)}) {
        SCOPED_TRACE(args);
        const TRun r = Cli(dir, args);
        EXPECT_EQ(r.Status, 1);
        EXPECT_NE(r.Err.find(refused), std::string::npos) << r.Err;
    }
    EXPECT_EQ(server.Requests(), "") << "nothing reached the server";
    // An output folder given as an URL must not be created as a local path that begins with
    // "http:".
    EXPECT_FALSE(fs::exists(dir + "http:")) << "no folder was made of the address";
}

// Opening a FIFO with no writer blocks. Each command must still end, either on SIGINT or when the
// read time-out is reached.
TEST(FileSafety, AFifoWithoutAWriterEndsAtCtrlCOrAfterTheReadTimeOut) {
    const std::string dir = TestDir();
    ASSERT_EQ(test::Run("mkfifo " + Q(dir + "silent.wav")), 0);
    for (const std::string args : {"probe silent.wav", "pcm silent.wav -o x.raw", "frame silent.wav --at 0 -o x.png",
                                    "convert silent.wav", "convert --join silent.wav silent.wav"}) {
        // In the script, SIGINT is sent after 1 s, while the command is blocked on the FIFO.
        // bash's status is then the command's status from "wait", which must be 1.
        SCOPED_TRACE(args);
        // SIGINT as Ctrl-C sends it, once the command waits; timeout(1) only guards the test.
        const std::string script = "cd " + Q(dir) + " && { timeout 60 " VT_CLI " " + args +
                                   " >out.txt 2>err.txt & c=$!; sleep 1; kill -INT $c; wait $c; }";
        EXPECT_EQ(test::Run("bash -c " + Q(script)), 1);
        const std::string err = ReadAll(dir + "err.txt");
        EXPECT_TRUE(Has(err, "silent.wav: stopped")) << err;
    }
    // Nobody ever writes: the open gives up after the read time-out and says so.
    const TRun r = Cli(dir, "probe silent.wav");
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err, "velotune-cli: no data from silent.wav within 10 s\n");
}
