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

#include "CliSupport.h"
#include "Commands.h"
#include "FFLoad.h"
#include "FFLog.h"
#include "FFPlay.h"
#include "Folders.h"
#include "FormatDuration.h"
#include "Threads.h"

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
    std::string file;
    int volume = 128;
    std::string start;
    bool mute = false, optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (!optionsEnded && (a == "--help" || a == "-h")) {
            std::printf("usage: velotune-cli %s\n%s", PlayUsage, kHelp);
            return 0;
        }
        if (IsFileArgument(a, optionsEnded)) {
            if (!file.empty()) return UsageError("only one file can be played");
            file = a;
        } else if (a == "--") {
            optionsEnded = true;  // what follows is a file, even when it starts with "-"
        } else if (a == "--volume" || a == "--start") {
            if (i + 1 >= argc) return UsageError((a + " needs a value").c_str());
            const std::string v = argv[++i];
            if (a == "--volume") {
                if (!ParseNumber(v, 0, 128, volume)) return UsageError("--volume takes a whole number from 0 to 128");
            } else {
                start = v;
            }
        } else if (a == "--mute") {
            mute = true;
        } else {
            return UsageError(("unknown option " + a).c_str());
        }
    }
    if (file.empty()) return UsageError("no file given");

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
        if (!start.empty()) {
            int64_t t = 0;
            if (!ParseTime(start, t)) return UsageError("--start takes a time such as 75, 1:15 or 00:01:15.5");
            player.start_time = t;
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
