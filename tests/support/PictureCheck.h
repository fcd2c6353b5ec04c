// Checking pictures against each other: a file's pictures decoded again, and how far
// apart two pictures are.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "media/base/FFLoad.h"
#include "media/probe/FFDecode.h"
#include "media/probe/FormatConverter.h"

namespace vt::test {

// The pictures of a file's first video stream, in order, at most AAtMost of them (a
// still image gives its picture again and again), as bitmaps of the decoder's depth (24
// bits); empty with the reason in AError when the file cannot be read. Loads the media
// libraries first.
inline std::vector<TBitmap> DecodePictures(const std::string& AFile, std::string& AError,
                                           size_t AAtMost = 100000) {
    std::vector<TBitmap> pictures;
    if (!FFLoader().Load(MediaLibraries)) {
        AError = TFFLoader::LastErrMsg();
        return pictures;
    }
    TFFDecoder d;
    if (!d.LoadFile(AFile)) {
        AError = d.LastErrMsg();
        return pictures;
    }
    while (pictures.size() < AAtMost && d.Decode())
        if (const TBitmap* b = d.GetBitmapPtr()) pictures.push_back(*b);
    return pictures;
}

// The mean difference of two pictures' bytes (0 to 255): a few units for one picture
// encoded twice, far more for pictures of other moments of a moving pattern.
inline double MeanDifference(const TBitmap& A, const TBitmap& B) {
    const size_t n = std::min(A.Pixels.size(), B.Pixels.size());
    if (n == 0) return 255;
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += std::abs(A.Pixels[i] - B.Pixels[i]);
    return sum / double(n);
}

}  // namespace vt::test
