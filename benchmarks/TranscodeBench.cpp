// Converts one file with the transcoder, as the ffmpeg command line would with
//   ffmpeg -threads 1 -i IN -c:a CODEC -b:a BITRATE [-ar RATE] OUT
// Usage: transcode_bench IN OUT CODEC BITRATE [RATE]. Time and memory are measured outside.
#include <cstdio>
#include <cstdlib>

#include "media/base/FFLoad.h"
#include "media/transcode/FFmpeg.h"

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        fprintf(stderr, "usage: %s IN OUT CODEC BITRATE [RATE]\n", argv[0]);
        return 2;
    }
    if (!vt::FFLoader().Load(vt::MediaLibraries)) {
        fprintf(stderr, "%s\n", vt::TFFLoader::LastErrMsg().c_str());
        return 1;
    }
    int status = 0;
    {
        vt::TFFmpeg t(1);
        if (!t.OpenInputFile(argv[1])) {
            fprintf(stderr, "%s\n", t.LastErrMsg().c_str());
            return 1;
        }
        t.Options().Audio.codec_name = argv[3];
        t.SetExtOption("ab", argv[4]);
        if (argc == 6) t.Options().Audio.sample_rate = atoi(argv[5]);
        if (t.OpenOutputFile(argv[2]) < 0) {
            fprintf(stderr, "%s\n", t.LastErrMsg().c_str());
            return 1;
        }
        t.StartConvert(false);
        if (t.FatalException()) {
            fprintf(stderr, "%s\n", t.FatalMessage().c_str());
            status = 1;
        }
    }
    vt::FFLoader().Unload(vt::AllLibraries);
    return status;
}
