// velotune-cli: the command-line front of Velotune's media components.
// "velotune-cli <command> [arguments]"; each command is one entry of the table below.
#include <cstdio>
#include <cstring>

#include "Commands.h"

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

int Usage() {
    std::fprintf(stderr, "usage: velotune-cli <command> [arguments]\ncommands:\n");
    for (const TCommand& c : Commands) std::fprintf(stderr, "  %s\n", c.Usage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    for (const TCommand& c : Commands)
        if (std::strcmp(argv[1], c.Name) == 0) return c.Run(argc - 1, argv + 1);
    std::fprintf(stderr, "velotune-cli: unknown command \"%s\"\n", argv[1]);
    return Usage();
}
