// Checks of a stream whose audio was encoded in chunks on several cores, against the
// same conversion on one core: each codec's own validator, the length, seams and sound.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vt::test {

// A codec whose chunks are joined, and how its outputs are checked.
struct TJoinedCodec {
    const char* Name;       // the encoder
    const char* Ext;        // the output's extension (container)
    int Rate;               // the output's sample rate
    std::string Validator;  // a shell command; FILE stands for the file; it prints "BAD" on a fault
    int LengthSlack;        // samples the length may differ by
};
const std::vector<TJoinedCodec>& JoinedCodecs();
const TJoinedCodec& JoinedCodec(const std::string& AName);

// Runs the codec's validator on a file: "" when it passes, else what it said.
std::string ValidatorComplaint(const TJoinedCodec& ACodec, const std::string& AFile);

// The smallest RMS of 5 ms windows against their median, over the decoded first channel
// of a steady tone (its first and last 50 ms left out: the encoder's start and end).
double SmallestWindowRms(const std::vector<int16_t>& ASamples, int ARate);

// The correlation of two decodings of one sound, at the best lag within AMaxLag samples.
double BestCorrelation(const std::vector<int16_t>& AOne, const std::vector<int16_t>& ATwo, int AMaxLag);

// The signal-to-noise ratio of a decoding against its source, in dB, at the best lag
// within AMaxLag samples.
double SnrDb(const std::vector<int16_t>& ASource, const std::vector<int16_t>& ADecoded, int AMaxLag);

// Whether a decoding from chunks sounds as the one-core decoding does: correlated at
// 0.999 or more after alignment, or as close to the source within 0.5 dB. Says why not.
std::string SoundsTheSame(const std::vector<int16_t>& ASource, const std::vector<int16_t>& AOneCore,
                          const std::vector<int16_t>& AChunked);

// A 12-second sound that makes encoders switch their blocks: notes with sharp attacks,
// speech and noise bursts over a chord, stereo, at ARate.
std::string MakeBusySound(int ARate);

}  // namespace vt::test
