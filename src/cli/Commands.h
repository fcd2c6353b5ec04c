// The sub-commands of velotune-cli. Each takes its own arguments (argv[0] is the
// command name) and returns the process exit status: 0 success, 1 failure, 2 usage.
#pragma once

namespace vt::cli {

extern const char* const ProbeUsage;
int ProbeCommand(int argc, char** argv);

extern const char* const ConvertUsage;
int ConvertCommand(int argc, char** argv);

extern const char* const ProfilesUsage;
int ProfilesCommand(int argc, char** argv);

extern const char* const PlayUsage;
int PlayCommand(int argc, char** argv);

extern const char* const FrameUsage;
int FrameCommand(int argc, char** argv);

extern const char* const PcmUsage;
int PcmCommand(int argc, char** argv);

}  // namespace vt::cli
