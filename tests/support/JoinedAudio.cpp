/*
 * Holds the table of joined codecs with their validator command lines, and the checks run on their
 * outputs. ValidatorComplaint runs a codec's validator and then a full ffmpeg decode.
 * SmallestWindowRms looks for dips in a steady tone. BestCorrelation and SnrDb compare sample
 * vectors at the best lag, and SoundsTheSame combines the two. MakeBusySound makes a varied sox
 * test sound as a fixture.
 */
#include "JoinedAudio.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "Fixtures.h"

namespace vt::test {

const std::vector<TJoinedCodec>& JoinedCodecs() {
    // A log line of the validators that names a fault; ogginfo and opusinfo exit 0 on some.
    static const std::string faults = " 2>&1 | grep -Ei 'warning|error|hole|corrupt|invalid' && echo BAD; true";
    static const std::vector<TJoinedCodec> codecs = {
        {"flac", ".flac", 44100, "flac -t -s FILE 2>&1 || echo BAD", 0},
        {"libopus", ".opus", 48000, "opusinfo FILE" + faults, 0},
        {"libvorbis", ".ogg", 44100, "ogginfo FILE" + faults, 0},
        {"libmp3lame", ".mp3", 44100, "mp3val FILE" + faults, 0},
    };
    return codecs;
}

const TJoinedCodec& JoinedCodec(const std::string& AName) {
    for (const TJoinedCodec& c : JoinedCodecs())
        if (AName == c.Name) return c;
    // An unknown name throws, with the name as the message.
    throw std::out_of_range(AName);
}

std::string ValidatorComplaint(const TJoinedCodec& ACodec, const std::string& AFile) {
    std::string command = ACodec.Validator;
    // Only the first FILE is replaced.
    command.replace(command.find("FILE"), 4, ShellQuote(AFile));
    std::string said = Capture(command);
    // The message starts with the command template, still holding FILE, followed by the output.
    if (said.find("BAD") != std::string::npos) return ACodec.Validator + ": " + said;
    // Every codec's stream also decodes without a complaint (a broken reservoir or
    // bit stream shows here).
    said = Capture("ffmpeg -nostdin -v error -i " + ShellQuote(AFile) + " -f null - 2>&1");
    return said.empty() ? "" : "ffmpeg decoding: " + said;
}

double SmallestWindowRms(const std::vector<int16_t>& ASamples, int ARate) {
    // At 44100 Hz, a window is 220 samples (5 ms) and skip is 2205 samples (50 ms), so at least
    // 4630 samples are needed.
    const size_t window = size_t(ARate) / 200, skip = size_t(ARate) / 20;
    if (ASamples.size() < 2 * skip + window) return 0;
    std::vector<double> rms;
    // Windows follow one another without overlap, and a partial last window is dropped.
    for (size_t at = skip; at + window <= ASamples.size() - skip; at += window) {
        double sum = 0;
        for (size_t i = at; i < at + window; ++i) sum += double(ASamples[i]) * ASamples[i];
        rms.push_back(std::sqrt(sum / double(window)));
    }
    std::vector<double> sorted = rms;
    // For an even count this takes the upper of the two middle values. A minimum of 50 against a
    // median of 1000 gives 0.05, and a dropout gives near 0.
    std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
    const double median = sorted[sorted.size() / 2];
    return median > 0 ? *std::min_element(rms.begin(), rms.end()) / median : 0;
}

double BestCorrelation(const std::vector<int16_t>& AOne, const std::vector<int16_t>& ATwo, int AMaxLag) {
    double best = -1;
    // A positive lag pairs AOne[i] with the later ATwo[i+lag]; for a negative lag, starting at
    // -lag keeps the index at 0 or above.
    for (int lag = -AMaxLag; lag <= AMaxLag; ++lag) {
        double xy = 0, xx = 0, yy = 0;
        const size_t from = size_t(std::max(0, -lag));
        for (size_t i = from; i < AOne.size() && i + size_t(lag) < ATwo.size(); ++i) {
            const double x = AOne[i], y = ATwo[i + size_t(lag)];
            xy += x * y, xx += x * x, yy += y * y;
        }
        // The result lies between -1 and 1, and stays -1 when no lag had energy in both vectors.
        if (xx > 0 && yy > 0) best = std::max(best, xy / std::sqrt(xx * yy));
    }
    return best;
}

double SnrDb(const std::vector<int16_t>& ASource, const std::vector<int16_t>& ADecoded, int AMaxLag) {
    // A lag where the decoding matches the source exactly has no noise and is skipped, so an exact
    // copy can give -1000.
    double best = -1000;
    for (int lag = -AMaxLag; lag <= AMaxLag; ++lag) {
        double signal = 0, noise = 0;
        for (size_t i = size_t(std::max(0, -lag)); i < ASource.size() && i + size_t(lag) < ADecoded.size(); ++i) {
            const double x = ASource[i], e = x - ADecoded[i + size_t(lag)];
            signal += x * x, noise += e * e;
        }
        // A signal 100 times the noise gives 20 dB.
        if (signal > 0 && noise > 0) best = std::max(best, 10 * std::log10(signal / noise));
    }
    return best;
}

std::string SoundsTheSame(const std::vector<int16_t>& ASource, const std::vector<int16_t>& AOneCore,
                          const std::vector<int16_t>& AChunked) {
    // The chunked decoding is compared with the one-core decoding first. Otherwise both are
    // measured against the source; for example, 30.2 and 29.9 dB differ by 0.3 and pass.
    const double correlation = BestCorrelation(AOneCore, AChunked, 32);
    if (correlation >= 0.999) return "";
    const double one = SnrDb(ASource, AOneCore, 32), chunked = SnrDb(ASource, AChunked, 32);
    if (std::fabs(one - chunked) <= 0.5) return "";
    return "correlation " + std::to_string(correlation) + ", SNR one core " + std::to_string(one) +
           " dB, in chunks " + std::to_string(chunked) + " dB";
}

std::string MakeBusySound(int ARate) {
    // The colons chain three syntheses of 0.2 + 0.05 + 0.25 = 0.5 s, and "repeat 23" adds 23
    // copies, making 12 s; the rate in the name keeps each rate a separate fixture.
    const std::string rate = std::to_string(ARate);
    // Half a second of plucked notes, a noise burst and a buzzing chord, 24 times.
    return MakeWith("busy_" + rate + ".wav",
                    "sox -n -r " + rate + " -c 2 -b 16 -t wav - synth 0.2 pluck C4 pluck G4 : synth 0.05 brownnoise "
                    "vol 0.3 : synth 0.25 square 110 square 165 vol 0.2 | sox -t wav - %out repeat 23");
}

}  // namespace vt::test
