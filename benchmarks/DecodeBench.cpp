// Decodes a whole file with the decoder component, as the ffmpeg command line would with
//   video: ffmpeg -threads 1 -i IN -f rawvideo -pix_fmt bgra -threads 1 OUT
//   audio: ffmpeg -threads 1 -i IN -f s16le -ar 44100 -ac 2 OUT
// every picture as a 32-bit bitmap (BGRA) through Decode + GetBitmapPtr, or every sample
// as 44.1 kHz stereo 16-bit through ReadAudio, written to OUT (/dev/null to measure the
// decoding alone). Usage: decode_bench video|audio IN OUT. Time is measured outside.
#include <cstdio>
#include <cstring>
#include <vector>

#include "media/base/FFLoad.h"
#include "media/probe/FFDecode.h"

int main(int argc, char** argv) {
    if (argc != 4 || (std::strcmp(argv[1], "video") != 0 && std::strcmp(argv[1], "audio") != 0)) {
        std::fprintf(stderr, "usage: %s video|audio IN OUT\n", argv[0]);
        return 2;
    }
    if (!vt::FFLoader().Load(vt::MediaLibraries)) {
        std::fprintf(stderr, "%s\n", vt::TFFLoader::LastErrMsg().c_str());
        return 1;
    }
    FILE* out = std::fopen(argv[3], "wb");
    if (!out) {
        std::perror(argv[3]);
        return 1;
    }
    int status = 0;
    long long units = 0;
    {
        vt::TFFDecoder decoder;
        if (!decoder.LoadFile(argv[2])) {
            std::fprintf(stderr, "%s\n", decoder.LastErrMsg().c_str());
            return 1;
        }
        if (argv[1][0] == 'v') {
            decoder.SetBitmapBitsPixel(32);
            while (decoder.Decode()) {
                const vt::TBitmap* bitmap = decoder.GetBitmapPtr();
                if (!bitmap) break;
                std::fwrite(bitmap->Pixels.data(), 1, bitmap->Pixels.size(), out);
                ++units;
            }
        } else {
            std::vector<uint8_t> buffer(1 << 16);
            for (int n; (n = decoder.ReadAudio(buffer.data(), static_cast<int>(buffer.size()))) >= 0;) {
                std::fwrite(buffer.data(), 1, static_cast<size_t>(n), out);
                units += n / 4;
            }
        }
        if (!decoder.Eof()) {
            std::fprintf(stderr, "%s\n", decoder.LastErrMsg().c_str());
            status = 1;
        }
    }
    std::fclose(out);
    std::fprintf(stderr, "%lld %s\n", units, argv[1][0] == 'v' ? "pictures" : "sample frames");
    vt::FFLoader().Unload(vt::AllLibraries);
    return status;
}
