// The trim window's typed times: "hh:mm:ss[.zzz]" into microseconds, and the start
// and end typed into a model whose duration, width and stored times come first in
// the input.
#include <QString>
#include <cinttypes>
#include <cstdio>

#include "app/TrimModel.h"
#include "FuzzSupport.h"

using namespace vt;
using vt::fuzz::Check;

namespace {

constexpr int64_t MaxTypedTime = ((999LL * 3600 + 59 * 60 + 59) * 1000 + 999) * 1000;  // "999:59:59.999"

// A typed time is within what the pattern allows and reads back from its own text.
void CheckTime(const QString& AText) {
    const std::optional<int64_t> t = TTrimModel::TimeToMicroseconds(AText);
    if (!t) return;
    Check(*t >= 0 && *t <= MaxTypedTime && *t % 1000 == 0, "a typed time is whole milliseconds within 999 hours");
    const int64_t ms = *t / 1000;
    char again[40];
    std::snprintf(again, sizeof again, "%" PRId64 ":%02d:%02d.%03d", ms / 3600000, int(ms / 60000 % 60),
                  int(ms / 1000 % 60), int(ms % 1000));
    Check(TTrimModel::TimeToMicroseconds(QString::fromLatin1(again)) == t, "a typed time reads back from its text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    fuzz::TBytes in(AData, ASize);
    // A slider of 16 to 2063 pixels; any duration, unknown included (0 or less); any
    // stored start and end (a damaged file may report a duration of centuries), in
    // either order.
    TTrimModel model(16 + static_cast<int>(in.Take(2) % 2048));
    const int64_t duration = static_cast<int64_t>(in.Take(8) >> 1) - 1;
    const int64_t start = static_cast<int64_t>(in.Take(8) >> 1);
    const int64_t end = static_cast<int64_t>(in.Take(8) >> 1);
    const QString text = QString::fromUtf8(in.Rest());

    // The first line is typed as the start, the second as the end.
    const qsizetype nl = text.indexOf(u'\n');
    const QString first = nl < 0 ? text : text.left(nl);
    const QString second = nl < 0 ? text : text.mid(nl + 1);
    CheckTime(text);
    CheckTime(first);
    CheckTime(second);

    model.Show(start, end);
    model.Opened(duration);
    const bool ordered = start <= end;
    if (model.TypedStart(first)) {
        Check(model.StartPTS == *TTrimModel::TimeToMicroseconds(first), "a typed start is taken");
        Check(!ordered || model.StartPTS <= model.EndPTS, "a typed start keeps start and end in order");
    }
    if (model.TypedEnd(second)) {
        Check(model.EndPTS == *TTrimModel::TimeToMicroseconds(second), "a typed end is taken");
        Check(model.StartPTS <= model.EndPTS, "a typed end keeps start and end in order");
    }
    if (duration > 0) {
        for (int x : {model.LeftX, model.RightX})
            Check(x >= -1 && x <= model.W + 10 + 11, "the handles stay by the slider");
        Check(model.LineWidth() >= 0, "the trim line has no negative width");
        const std::optional<int> value = model.SliderValue(model.StartPTS);
        Check(value && *value >= 0 && *value <= TTrimModel::M, "a position's slider value is on the slider");
        Check(model.XToTime(10) == 0 && model.XToTime(model.W + 10) == duration,
              "the slider's ends are the file's start and end");
    }
    return 0;
}
