// velotune-cli play FILE [--volume 0..128] [--start TIME] [--mute]
//
// Plays a file through the player component on SDL's default devices, shows the
// position on the terminal and ends at the end of the file (stopping on psEnd, as the
// main window does) or on Ctrl-C.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "app/FormatDuration.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "media/base/FFLoad.h"
#include "media/base/FFLog.h"
#include "media/base/Folders.h"
#include "media/base/Threads.h"
#include "media/play/FFPlay.h"

namespace vt::cli {

const char* const PlayUsage = "play FILE [--volume 0..128] [--start TIME] [--mute]";

namespace {

const char* const kHelp =
    "Plays FILE on the default sound device (and its picture in a window when there is a\n"
    "display), showing the position, until its end or Ctrl-C.\n"
    "  --volume N   volume from 0 to 128 (default 128)\n"
    "  --start TIME start at TIME (seconds, m:ss or hh:mm:ss[.fff])\n"
    "  --mute       play without sound (also where no sound device can be opened)\n"
    "  --           what follows is the file, even when it starts with \"-\"\n"
    "Exit status: 0 at the end, 1 when the file cannot be played, 2 wrong usage, 130 when\n"
    "interrupted.\n";

int UsageError(const char* AWhy) {
    std::fprintf(stderr, "velotune-cli play: %s\nusage: velotune-cli %s\n", AWhy, PlayUsage);
    return 2;
}

std::string TimeText(int64_t AMicroseconds) { return AMicroseconds < 0 ? "--:--:--" : FormatDuration(AMicroseconds); }

}  // namespace

int PlayCommand(int argc, char** argv) {
    int volume = 128;
    int64_t start = -1;
    bool mute = false;
    TArguments args([](const std::string& AWhy) { return UsageError(AWhy.c_str()); },
                    [] { std::printf("usage: velotune-cli %s\n%s", PlayUsage, kHelp); });
    args.Number({"--volume"}, 0, 128, volume).Time({"--start"}, start).Switch({"--mute"}, [&] { mute = true; });
    if (const int r = args.Parse(argc, argv); r != TArguments::Done) return r;
    if (args.Files.size() > 1) return UsageError("only one file can be played");
    if (args.Files.empty()) return UsageError("no file given");
    const std::string& file = args.Files[0];

    TSignalWatch interruption;

    // Library lines go to standard error from whichever thread logs them.
    DefaultLogger()->SetTriggerEventInMainThread(false);
    DefaultLogger()->SetLogLevel(llError);
    DefaultLogger()->SetOnLog([](TFFBaseComponent*, uint32_t, TLogLevel, const std::string& AMsg) {
        std::fprintf(stderr, "%s%s", AMsg.c_str(), !AMsg.empty() && AMsg.back() == '\n' ? "" : "\n");
    });

    // Without a display the player shows nothing, and SDL still needs a video driver
    // for its event queue.
    const char* display = std::getenv("DISPLAY");
    const bool headless = !display || !*display;
    if (headless && !std::getenv("SDL_VIDEODRIVER")) ::setenv("SDL_VIDEODRIVER", "dummy", 1);

    int status = 1;
    {
        TZOZavura player;
        const std::string libFolder = ExeFolder() + "LibAV";
        if (!player.LoadAVLib(libFolder, false) ||
            (!player.LoadSDLLib(libFolder, SDLLibraryName) && !player.LoadSDLLib("", SDLLibraryName))) {
            std::fprintf(stderr, "%s\n", player.LastErrMsg().c_str());
            return 1;
        }
        if (start >= 0) {
            player.start_time = start;
        }
        player.SetAudioVolume(volume);
        player.SetMute(mute);
        // Muted, the sound needs no device; otherwise a missing device is a failure, not
        // a silent playback.
        player.PlayWithoutSoundDevice = mute;
        player.DisableDisplay = headless;

        int64_t duration = -1;
        bool ended = false, stopped = false;
        const bool tty = ::isatty(STDOUT_FILENO);
        player.OnFileOpen = [&](TCustomPlayer*, int64_t ADuration, int, int, int&, int&) { duration = ADuration; };
        player.OnPosition = [&](TCustomPlayer*, int64_t APTS) {
            if (tty) std::printf("\r%s / %s ", TimeText(APTS).c_str(), TimeText(duration).c_str());
            std::fflush(stdout);
        };
        player.OnState = [&](TCustomPlayer*, TPlayState AState) {
            if (AState == psEnd) ended = true;
            if (AState == psStop) stopped = true;
            WakeMainThreadWaiters();
        };
        std::string name, why;
        if (!InputName(file, name, why) || !player.Open(name)) {
            std::fprintf(stderr, "%s\n", why.empty() ? player.LastErrMsg().c_str() : why.c_str());
            return 1;
        }
        // A video's pictures would play on without their sound: not what was asked for.
        if (!mute && !player.SoundDeviceError().empty()) {
            player.Stop(true);
            std::fprintf(stderr, "%s\n", player.SoundDeviceError().c_str());
            return 1;
        }
        std::printf("%s\n", file.c_str());
        WaitServicing([&] { return ended || stopped || interruption.Interrupted.load(); });
        player.Stop(true);
        if (tty) std::printf("\n");
        if (ended)
            status = 0;
        else if (interruption.Interrupted.load())
            status = 130;
        else
            std::fprintf(stderr, "%s\n", player.LastErrMsg().empty() ? "playback stopped" : player.LastErrMsg().c_str());
    }
    DefaultLogger()->SetOnLog(nullptr);
    return status;
}

}  // namespace vt::cli
