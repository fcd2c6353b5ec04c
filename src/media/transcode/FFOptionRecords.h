// The records that describe one input file and the output file of an encoder task,
// and their plain-text form: name=value lines.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vt {

constexpr int64_t kNoTime = INT64_MIN;  // "not set" for the time fields

enum TOptionTargetType { ttIgnore, ttVCD, ttSVCD, ttDVD };
enum TOptionNormType { ntAuto, ntPAL, ntNTSC };
using TOptionNormDefault = TOptionNormType;  // ntPAL or ntNTSC

// Output metadata and time stamp.
struct TStreamInfo {
    // Days since 30 December 1899 in local time (fraction = time of day);
    // 0: now, below 0: no time stamp.
    double TimeStamp = -1.0;
    int Year = -1;
    int Track = -1;
    std::string Title, Author, Copyright, Comment, Album, Genre;
};

struct TInputOptions {
    std::string FileName;  // filled from the call when empty
    std::string ForceFormat;
    int64_t TimeStart = kNoTime;  // microseconds
    int ProgramID = -1;
    std::string ExtOptions;
    int Tag = 0;
    void* Data = nullptr;
};

// Numbers at -1 are not set; they apply when above 0 unless noted.
struct TOutputOptions {
    std::string FileName;
    std::string FileExt;  // for the caller only
    std::string ForceFormat;
    int PacketSize = -1;
    int MuxRate = -1;
    float MuxDelay = -1.0f;
    float MuxPreload = -1.0f;
    std::string AudioCodec, AudioPreset;
    bool DisableAudio = false;
    int AudioVolume = -1;  // applies from 0; 256 = unchanged
    int AudioChannels = -1;
    int AudioSampleRate = -1;
    int AudioBitrate = -1;  // bits per second; only with TargetType ttIgnore
    int AudioBitRateTolerance = -1;
    std::string AudioLanguage;  // always applied
    int AudioSyncMethod = 0;    // always applied
    std::string AudioTag;
    std::string VideoCodec, VideoPreset;
    bool DisableVideo = false;
    std::string FrameRate, FrameSize, FrameAspectRatio;
    int GroupPictureSize = -1;
    int VideoBitrate = -1;  // only with TargetType ttIgnore
    int VideoMaxRate = -1, VideoMinRate = -1, VideoBitRateTolerance = -1, VideoBufSize = -1;
    int VideoSyncMethod = -1;  // always applied
    std::string VideoTag, VideoFilters;
    std::string VideoLanguage;  // always applied
    std::string SubtitleCodec, SubtitlePreset;
    bool DisableSubtitle = false;
    std::string SubtitleLanguage;  // always applied
    bool InputSync = false;        // always applied
    bool CopyTimestamp = false;
    int64_t TimeStart = kNoTime;   // microseconds
    int64_t TimeLength = kNoTime;  // microseconds
    TStreamInfo Info;
    TOptionTargetType TargetType = ttIgnore;
    TOptionNormType NormType = ntAuto;
    TOptionNormDefault NormDefault = ntPAL;
    bool AudioHook = false;
    bool VideoInputHook = false;
    bool VideoOutputHook = false;
    int VideoHookBitsPixel = 24;
    bool Join = false;
    std::string ExtOptions;
    int Tag = 0;
    void* Data = nullptr;
};

void InitInputOptions(TInputOptions& AOptions);
void InitOutputOptions(TOutputOptions& AOptions);

// An option text made ready to read: trimmed, every line break and every "<CRLF>" a
// line feed.
std::string PrepareOptionText(const std::string& AText);

// The name=value lines of an option text, split at each line's first "="; names are
// kept as they are. Blank lines are no options and are left out.
std::vector<std::pair<std::string, std::string>> OptionLines(const std::string& AText);

// Records from the text forms of the calls: the named fields are taken from their lines
// (names without regard to case), every other line goes to ExtOptions.
TInputOptions InputOptionsFromText(const std::string& AText);
TOutputOptions OutputOptionsFromText(const std::string& AText);

// Seconds since 1970 of a local date-time in days since 30 December 1899; 0 is now.
int64_t TimeStampToUnix(double ATimeStamp);

}  // namespace vt
