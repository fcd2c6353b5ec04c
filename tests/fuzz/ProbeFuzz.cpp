// Probing a file the way the file information and the job list do: the decoder opens
// it by name and reports its facts. The bytes go into a memory file, opened through
// /proc/self/fd, so the decoder's own opening path runs unchanged.
#include <string>

#include "FuzzSupport.h"
#include "media/probe/FFDecode.h"

using namespace vt;
using vt::fuzz::Check;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::LoadMediaLibrariesOnce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    const int fd = fuzz::MemoryFileWith(AData, ASize);

    TFFDecoder decoder;
    if (!decoder.LoadFile("/proc/self/fd/" + std::to_string(fd))) {
        Check(!decoder.LastErrMsg().empty(), "a file that does not open says why");
        Check(decoder.StreamCount() == -1, "a file that does not open has no streams");
        return 0;
    }
    Check(decoder.FileSize() == static_cast<int64_t>(ASize), "the size is the file's");
    Check(decoder.AudioStreamCount() + decoder.VideoStreamCount() + decoder.SubtitleStreamCount() <=
              decoder.StreamCount(),
          "the kinds of streams add up to at most all streams");
    (void)decoder.FormatName();
    (void)decoder.FormatLongName();
    (void)decoder.FileStreamInfo();
    for (int i = -1; i < decoder.StreamCount(); ++i) {
        TAudioStreamInfo audio;
        TVideoStreamInfo video;
        TSubtitleStreamInfo subtitle;
        decoder.GetAudioStreamInfo(i, audio);
        decoder.GetVideoStreamInfo(i, video);
        decoder.GetSubtitleStreamInfo(i, subtitle);
        if (i >= 0)
            Check(decoder.IsAudioStream(i) == !audio.CodecName.empty(), "a stream is audio exactly when it has an audio record");
    }
    (void)decoder.FileInfoText();
    decoder.CloseFile();
    Check(decoder.StreamCount() == -1, "a closed decoder has no streams");
    return 0;
}
