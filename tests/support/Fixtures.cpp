/*
 * Makes media fixtures and scratch folders under DataDir() by running shell command lines, and
 * reads back what such commands print. MakeWith is the core: it runs a command that writes to a
 * per-process private path, then renames the result into place, and skips all of this when the
 * file already exists. MakeMedia and MakeTone build ffmpeg command lines on top of it.
 * DecodedSamples combines Capture and ShellQuote to read ffmpeg's raw 16-bit output.
 */
#include "Fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vt::test {

std::string DataDir() { return std::string(VT_TEST_DATA_DIR) + "/"; }

std::string MakeTempDir(const std::string& AName) {
    // The process id in the name keeps test processes running at once apart; remove_all clears
    // whatever an earlier process with the same id left behind.
    fs::path dir = fs::path(DataDir()) / (AName + "." + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string() + "/";
}

int Run(const std::string& ACommand) {
    int status = std::system(ACommand.c_str());
    // A command that did not exit normally, such as one killed by a signal, gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Capture(const std::string& ACommand) {
    std::string out;
    // If popen fails, the result is empty, as for a command that prints nothing.
    if (FILE* p = popen(ACommand.c_str(), "r")) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

std::vector<int16_t> DecodedSamples(const std::string& AFile) {
    const std::string bytes =
        Capture("ffmpeg -nostdin -v error -i " + ShellQuote(AFile) + " -map 0:a:0 -af 'pan=mono|c0=c0' -f s16le -");
    // Little-endian pairs: the bytes 0x34, 0x12 give 0x1234, and 0xFF, 0xFF give -1; an odd last
    // byte is dropped.
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(uint8_t(bytes[2 * i]) | uint8_t(bytes[2 * i + 1]) << 8);
    return samples;
}

std::string ShellQuote(const std::string& AText) {
    // Each embedded quote closes the quoting, adds an escaped quote and reopens it, so it's
    // becomes 'it'\''s'.
    std::string q = "'";
    for (char c : AText) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

std::string MakeWith(const std::string& AName, const std::string& ACommand) {
    const std::string target = DataDir() + AName;
    // An existing fixture is returned as it is, so a changed command for the same name takes
    // effect only after the file is deleted.
    if (fs::exists(target)) return target;
    // Make it under a private name (ending in the fixture's own, so programs still see
    // its extension), then rename: other test processes never see a half-written one.
    const fs::path p(target);
    const std::string partial =
        (p.parent_path() / (".partial." + std::to_string(::getpid()) + "." + p.filename().string())).string();
    std::string cmd = ACommand;
    // Every "%out" is replaced, each with the quoted partial path.
    for (size_t at = cmd.find("%out"); at != std::string::npos; at = cmd.find("%out", at))
        cmd.replace(at, 4, ShellQuote(partial));
    if (Run(cmd) != 0) throw std::runtime_error("fixture command failed: " + cmd);
    // Renaming within one folder replaces the target in one step.
    fs::rename(partial, target);
    return target;
}

std::string MakeMedia(const std::string& AName, const std::string& AArgs) {
    // -y lets ffmpeg overwrite the partial file, and -nostdin with </dev/null keep it from reading
    // the terminal.
    return MakeWith(AName, "ffmpeg -nostdin -hide_banner -loglevel error -y " + AArgs + " %out </dev/null");
}

std::string MakeTone(const std::string& AName, int AFrequency, double ASeconds, int ARate, int AChannels,
                     const std::string& ACodecArgs) {
    char args[512];
    // For example, (440, 240, 44100, 1, "-c:a pcm_s16le") gives "-f lavfi -i
    // sine=frequency=440:sample_rate=44100:duration=240 -ac 1 -c:a pcm_s16le"; %g writes 240 as
    // "240" and 0.5 as "0.5".
    snprintf(args, sizeof args, "-f lavfi -i sine=frequency=%d:sample_rate=%d:duration=%g -ac %d %s", AFrequency,
             ARate, ASeconds, AChannels, ACodecArgs.c_str());
    return MakeMedia(AName, args);
}

}  // namespace vt::test
