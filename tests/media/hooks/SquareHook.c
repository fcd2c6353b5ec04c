/* A frame hook for the video tests: paints a black square over the second quarter of
   the picture (x and y from a quarter to half of the size) in every plane of a
   YUV 4:2:0 picture. */
#include <stdint.h>
#include <string.h>

struct Picture {
    uint8_t* data[4];
    int linesize[4];
};

int Configure(void** ctxp, int argc, char* argv[]) {
    (void)argc;
    (void)argv;
    *ctxp = 0;
    return 0;
}

void Process(void* ctx, struct Picture* pict, int pix_fmt, int width, int height, int64_t pts) {
    (void)ctx;
    (void)pix_fmt;
    (void)pts;
    for (int plane = 0; plane < 3; ++plane) {
        const int shift = plane == 0 ? 0 : 1;
        const int x0 = (width / 4) >> shift, x1 = (width / 2) >> shift;
        const int y0 = (height / 4) >> shift, y1 = (height / 2) >> shift;
        const uint8_t value = plane == 0 ? 16 : 128;
        for (int y = y0; y < y1; ++y) memset(pict->data[plane] + (long)y * pict->linesize[plane] + x0, value, x1 - x0);
    }
}
