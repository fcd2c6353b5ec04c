// Test fixtures: media files made with the ffmpeg command line, and small helpers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vt::test {

// The folder where fixtures are made (inside the build folder), with a trailing "/".
std::string DataDir();

// A fresh empty folder for one test, under DataDir().
std::string MakeTempDir(const std::string& AName);

// Runs a shell command line; returns its exit status.
int Run(const std::string& ACommand);

// Makes DataDir() + AName by running the shell command ACommand, in which "%out" stands
// for the (quoted) file to write, unless the fixture exists already. Safe when several
// test processes ask for the same fixture at once. Any program can make one: lame,
// opusenc, espeak-ng, cat.
std::string MakeWith(const std::string& AName, const std::string& ACommand);

// MakeWith for "ffmpeg -y <AArgs> <file>".
std::string MakeMedia(const std::string& AName, const std::string& AArgs);

// A sine tone: frequency in Hz, seconds, sample rate, channels, extra output options
// (codec), into DataDir() + AName.
std::string MakeTone(const std::string& AName, int AFrequency, double ASeconds, int ARate, int AChannels,
                     const std::string& ACodecArgs = "");

// What a shell command line writes on its standard output.
std::string Capture(const std::string& ACommand);

// The first channel of a file as decoded by the ffmpeg command line (16-bit samples).
std::vector<int16_t> DecodedSamples(const std::string& AFile);

// Quotes a text for the shell.
std::string ShellQuote(const std::string& AText);

}  // namespace vt::test
