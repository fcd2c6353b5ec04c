// Decodes a file again with the real libraries and measures what it holds.
#pragma once

#include <string>

namespace vt::test {

struct TAudioCheck {
    bool Ok = false;
    std::string Error;
    std::string Codec;      // decoder name of the first audio stream
    int SampleRate = 0;
    int Channels = 0;
    double Duration = 0;    // seconds of decoded samples
    double Frequency = 0;   // of the first channel, from its zero crossings
    double RmsDb = -200;    // level of the first channel, dB full scale
    double PeakAbs = 0;     // largest absolute sample, full scale 1.0
    double MaxStep = 0;     // largest difference of neighbouring samples: a gap or click shows
    bool MonotonicDts = true;     // every packet of the stream after the one before it
    double ContainerDuration = -1;  // the length the file states, -1 when it states none
};

// Measures [AFrom, ATo) seconds of the decoded first channel (ATo < 0: to the end).
TAudioCheck CheckAudio(const std::string& AFile, double AFrom = 0, double ATo = -1);

}  // namespace vt::test
