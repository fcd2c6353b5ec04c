// Small routines shared by the transcoder, the decoder and the player.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct AVDictionary;
struct AVCodecParameters;
struct SwrContext;

namespace vt {

// printf-style formatting into a new text.
std::string StrFormat(const char* AFormat, ...) __attribute__((format(printf, 1, 2)));

// prefix + ": " + the reason for a library error code.
std::string ErrorText(const std::string& APrefix, int ACode);

// "Video", "Audio", "Data", "Subtitle", "Attachment" or "Unknown".
std::string MediaTypeName(int AType);

// "no data from NAME within N s": an open that a read time-out of AMilliseconds ended.
std::string NoDataText(const std::string& AName, int AMilliseconds);

// Microseconds as "hh:mm:ss.mmm", or "N/A" for AV_NOPTS_VALUE.
std::string TimeToText(int64_t ATime);

// Microseconds per frame of a rate: 1000000 × den / num, a 25 fps frame when num is 0.
int64_t FrameDuration(int ANum, int ADen);

// The value of a metadata key, or ADefault when it is absent.
std::string GetMetadata(const AVDictionary* AMetadata, const char* AKey, const std::string& ADefault = {});

// Sets a resampler, before its swr_init, to keep the whole audible band: 64-tap filters
// with the cut-off at 0.97 of the lower Nyquist frequency stay within 0.1 dB up to 20 kHz
// at 44.1 kHz (16 taps at 0.8 lost 7 dB at 18 kHz), at little cost beside the encoders.
// Returns the first library error, or 0.
int SetResamplingQuality(SwrContext* ASwr);

// "name(long name)" of the codec a stream holds, else a short stand-in.
std::string CodecDescription(const AVCodecParameters* APar);

// Reads exactly ACount bytes at AOffset of an open file into AOut: false at its end or
// on an error. Writes exactly AData at AOffset: false on an error (errno says which).
bool ReadAt(int AFd, uint64_t AOffset, size_t ACount, std::string& AOut);
bool WriteAt(int AFd, uint64_t AOffset, std::string_view AData);

// Reads a whole file: 0, -1 when it cannot be opened or read, -12 when out of memory.
int ReadFileToBuffer(const std::string& AFileName, std::vector<uint8_t>& ABuffer);

// The text without blanks (spaces, tabs, line breaks) at either end; null gives "".
std::string Trim(std::string_view AText);
std::string Trim(const char* AText);
// ASCII letters made small.
std::string LowerCase(std::string AText);

// Strict text-to-number conversions of option values: the whole text must be the
// number (decimal, optional sign; floats with a "." point whatever the locale).
// Malformed text throws std::invalid_argument naming the text.
int StrToInt(const std::string& AText);
int64_t StrToInt64(const std::string& AText);
float StrToFloat(const std::string& AText);
// The same without the throw: false leaves AValue alone.
bool TryStrToInt(const std::string& AText, int& AValue);
bool TryStrToInt64(const std::string& AText, int64_t& AValue);
bool TryStrToFloat(const std::string& AText, double& AValue);

// Chooses between a frame's pts and dts the way that has been right more often.
struct TTimestampGuess {
    int64_t NumFaultyPts = 0;
    int64_t NumFaultyDts = 0;
    int64_t LastPts;
    int64_t LastDts;
    TTimestampGuess();
    void Reset();
    int64_t Guess(int64_t AReorderedPts, int64_t ADts);
};

}  // namespace vt
