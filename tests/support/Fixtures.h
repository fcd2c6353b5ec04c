// Test fixtures: media files made with the ffmpeg command line, and small helpers.
#pragma once

#include <string>

namespace vt::test {

// The folder where fixtures are made (inside the build folder), with a trailing "/".
std::string DataDir();

// A fresh empty folder for one test, under DataDir().
std::string MakeTempDir(const std::string& AName);

// Runs a shell command line; returns its exit status.
int Run(const std::string& ACommand);

// Makes DataDir() + AName with "ffmpeg -y <AArgs> <file>" unless it exists already.
// Safe when several test processes ask for the same fixture at once.
std::string MakeMedia(const std::string& AName, const std::string& AArgs);

// A sine tone: frequency in Hz, seconds, sample rate, channels, extra output options
// (codec), into DataDir() + AName.
std::string MakeTone(const std::string& AName, int AFrequency, double ASeconds, int ARate, int AChannels,
                     const std::string& ACodecArgs = "");

// Quotes a text for the shell.
std::string ShellQuote(const std::string& AText);

}  // namespace vt::test
