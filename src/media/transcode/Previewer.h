// What a conversion's preview is shown on: the output pictures, one now and then, while
// the conversion runs. The media layer only paints into it; the application hands the
// encoder a previewer of its own kind (a window).
//
// Threads: PaintFrame is called on a transcoding thread. An implementation must not make
// that thread wait for the user-interface thread: a Stop there waits for the task.
#pragma once

#include <cstdint>

#include "media/probe/FormatConverter.h"

namespace vt {

class TPreviewer {
public:
    virtual ~TPreviewer() = default;
    // Shows the picture of frame AFrameNumber at APTS (µs, AV_NOPTS_VALUE when it has
    // none). False once the user has closed the preview: the transcoder switches the
    // preview off then.
    virtual bool PaintFrame(const TBitmap& ABitmap, int AFrameNumber, int64_t APTS) = 0;
};

}  // namespace vt
