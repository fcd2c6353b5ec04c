// velotune-cli: the command-line front of Velotune's media components.
// "velotune-cli <command> [arguments]"; each command is one entry of the table below.
#include <cstdio>
#include <cstring>

#include "cli/Commands.h"

namespace {

struct TCommand {
    const char* Name;
    int (*Run)(int argc, char** argv);  // argv[0] is the command name
    const char* Usage;
};

const TCommand Commands[] = {
    {"probe", &vt::cli::ProbeCommand, vt::cli::ProbeUsage},
    {"convert", &vt::cli::ConvertCommand, vt::cli::ConvertUsage},
    {"profiles", &vt::cli::ProfilesCommand, vt::cli::ProfilesUsage},
    {"play", &vt::cli::PlayCommand, vt::cli::PlayUsage},
    {"frame", &vt::cli::FrameCommand, vt::cli::FrameUsage},
    {"pcm", &vt::cli::PcmCommand, vt::cli::PcmUsage},
};

// The usage on standard output for --help (status 0), on standard error after a mistake (2).
int Usage(bool AAsked = false) {
    FILE* out = AAsked ? stdout : stderr;
    std::fprintf(out, "usage: velotune-cli <command> [arguments]\ncommands:\n");
    for (const TCommand& c : Commands) std::fprintf(out, "  %s\n", c.Usage);
    std::fprintf(out, "'velotune-cli <command> --help' tells more of a command.\n");
    return AAsked ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const char* first = argv[1];
    if (std::strcmp(first, "--help") == 0 || std::strcmp(first, "-h") == 0 || std::strcmp(first, "help") == 0) {
        if (argc < 3) return Usage(true);
        // "help COMMAND" is "COMMAND --help".
        static char help[] = "--help";
        char* args[] = {argv[2], help, nullptr};
        for (const TCommand& c : Commands)
            if (std::strcmp(argv[2], c.Name) == 0) return c.Run(2, args);
        std::fprintf(stderr, "velotune-cli: unknown command \"%s\"\n", argv[2]);
        return Usage();
    }
    for (const TCommand& c : Commands)
        if (std::strcmp(argv[1], c.Name) == 0) return c.Run(argc - 1, argv + 1);
    std::fprintf(stderr, "velotune-cli: unknown command \"%s\"\n", argv[1]);
    return Usage();
}
