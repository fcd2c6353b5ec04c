// The values of the file information window and the command that fills them from the
// probing decoder: what the window shows, without the window.
#pragma once

#include <QString>

#include "media/probe/FFDecode.h"

namespace vt {

class TMainCore;

// The five values beside "File name:", "Media Length:", "Sample Rate:", "Channels:"
// and "Bit Rate:". They stay from one file to the next until overwritten.
struct TFileInfoTexts {
    QString FileName;
    QString MediaLength;
    QString SampleRate;
    QString Channels;
    QString BitRate;
};

// One audio stream's values: "2 channel", "44100 Hz", "128 Kb" ("is not preseted" for
// a bit rate of 0 or less).
void SetAudioStreamTexts(const TAudioStreamInfo& AInfo, TFileInfoTexts& ATexts);

// Fills the values for a file from an open decoder: its name (no folder), its length,
// and the audio values of every audio stream that is not also a video stream, so the
// last one's remain.
void SetFileInfoTexts(TFFDecoder& ADecoder, const QString& ASource, TFileInfoTexts& ATexts);

// The list menu's "File Information" for the selected entry: probes its source with the
// encoder's decoder; on failure logs and reports it and answers false (the window is
// not shown then).
bool FileInformation(TMainCore& ACore, TFileInfoTexts& ATexts);

}  // namespace vt
