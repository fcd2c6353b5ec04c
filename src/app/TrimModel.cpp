#include "app/TrimModel.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/MainCore.h"

namespace vt {

int TTrimModel::TimeToX(int64_t ATime) const {
    if (!KnownDuration()) return ATime <= 0 ? 10 : W + 10;
    // A time outside the file (a typed end past it) puts the handle at that end of the
    // slider; 128 bits keep M × t exact for any duration.
    const int64_t t = std::clamp<int64_t>(ATime, 0, D);
    return static_cast<int>(int64_t(W) * static_cast<int64_t>(static_cast<__int128>(M) * t / D) / 1000 + 10);
}

int TTrimModel::ValueToX(int AValue) const { return static_cast<int>(int64_t(W) * AValue / 1000 + 10); }

int64_t TTrimModel::XToTime(int AX) const {
    // Nearest slider step, exact halves to the even one (the default rounding mode).
    const int64_t q = static_cast<int64_t>(std::nearbyint(double(AX - 10) * 1000.0 / W));
    return KnownDuration() ? static_cast<int64_t>(static_cast<__int128>(D) * q / M) : 0;
}

std::optional<int64_t> TTrimModel::TimeToMicroseconds(const QString& AText) {
    // Seconds ("75", "75.5"), m:ss ("1:15", "01:15.5") or h:mm:ss ("0:01:15.25"); the
    // fields after the first below 60, milliseconds at most on the seconds, and no more
    // than 999:59:59.999 in all.
    static const QRegularExpression time(R"(^\s*(\d{1,7})(?::(\d{1,2}))?(?::(\d{1,2}))?(?:\.(\d{1,3}))?\s*$)");
    const QRegularExpressionMatch m = time.match(AText);
    if (!m.hasMatch()) return std::nullopt;
    QStringList fields{m.captured(1)};
    for (int i : {2, 3})
        if (m.hasCaptured(i) && !m.captured(i).isEmpty()) fields << m.captured(i);
    int64_t seconds = 0;
    for (int i = 0; i < fields.size(); ++i) {
        const int64_t v = fields[i].toLongLong();
        if (i > 0 && v > 59) return std::nullopt;
        seconds = seconds * 60 + v;
    }
    if (seconds > 999 * 3600 + 59 * 60 + 59) return std::nullopt;
    const int64_t ms = m.captured(4).isEmpty() ? 0 : m.captured(4).leftJustified(3, '0').toLongLong();
    return seconds * 1000000 + ms * 1000;
}

QString TTrimModel::TimeText(int64_t AMicroseconds) {
    const int64_t t = std::max<int64_t>(AMicroseconds, 0);
    QString text = QString::asprintf("%02lld:%02lld:%02lld", static_cast<long long>(t / 3600000000),
                                     static_cast<long long>(t / 60000000 % 60), static_cast<long long>(t / 1000000 % 60));
    // Milliseconds when there are any, without trailing zeros: "00:01:02.5".
    if (const int64_t ms = t / 1000 % 1000; ms > 0) {
        QString fraction = QString::asprintf("%03lld", static_cast<long long>(ms));
        while (fraction.endsWith('0')) fraction.chop(1);
        text += "." + fraction;
    }
    return text;
}

QString TTrimModel::NotATimeText(const QString& AText) {
    return "\"" + AText.trimmed() + "\" is not a time: type seconds (75 or 75.5), m:ss (1:15) or h:mm:ss (0:01:15.5).";
}

void TTrimModel::Show(int64_t AStart, int64_t AEnd) {
    StartPTS = AStart;
    EndPTS = AEnd;
    PlayTrimmed = SliderDragging = TrackStart = TrackEnd = SetStartOnce = SetEndOnce = false;
    LeftDragging = RightDragging = false;
    StartAwaited.reset();
    EndAwaited.reset();
    LineHidden = false;
}

void TTrimModel::Opened(int64_t ADuration) {
    D = ADuration;
    PlaceHandles();
}

void TTrimModel::PlaceHandles() {
    LineHidden = false;
    if (!KnownDuration()) {  // no length to map: the handles stay at both ends
        LeftX = 10;
        RightX = W + 10;
        return;
    }
    LeftX = TimeToX(StartPTS);
    if (StartPTS >= EndPTS) {
        RightX = LeftX;
        LeftX = RightX - 11;
    }
    RightX = TimeToX(EndPTS);
    if (EndPTS <= StartPTS) {
        LeftX = RightX;
        RightX = LeftX + 11;
    }
}

void TTrimModel::SetStartHere(int ASliderValue) {
    StartPTS = LastReportedPTS;
    LeftX = ValueToX(ASliderValue);
    LineHidden = false;
    if (StartPTS >= EndPTS) {
        EndPTS = LastReportedPTS;
        RightX = ValueToX(ASliderValue);
        LeftX = RightX - 11;
        LineHidden = true;
    }
}

void TTrimModel::SetEndHere(int ASliderValue) {
    EndPTS = LastReportedPTS;
    RightX = ValueToX(ASliderValue);
    LineHidden = false;
    if (StartPTS >= EndPTS) {
        StartPTS = LastReportedPTS;
        LeftX = ValueToX(ASliderValue);
        RightX = LeftX + 11;
        LineHidden = true;
    }
}

bool TTrimModel::TypedStart(const QString& AText) {
    const std::optional<int64_t> t = TimeToMicroseconds(AText);
    if (!t) return false;
    StartPTS = *t;
    LineHidden = false;
    if (!KnownDuration()) {  // no positions to map, but the times keep their order
        EndPTS = std::max(EndPTS, StartPTS);
        return true;
    }
    LeftX = TimeToX(StartPTS);
    if (StartPTS >= EndPTS) {
        EndPTS = StartPTS;
        RightX = LeftX;
        LeftX = RightX - 11;
    }
    return true;
}

bool TTrimModel::TypedEnd(const QString& AText) {
    const std::optional<int64_t> t = TimeToMicroseconds(AText);
    if (!t) return false;
    EndPTS = *t;
    LineHidden = false;
    if (!KnownDuration()) {
        StartPTS = std::min(StartPTS, EndPTS);
        return true;
    }
    RightX = TimeToX(EndPTS);
    if (EndPTS <= StartPTS) {
        StartPTS = EndPTS;
        LeftX = RightX;
        RightX = LeftX + 11;
    }
    return true;
}

void TTrimModel::Reset() {
    LeftX = 10;
    RightX = W + 10;
    LineHidden = false;
    StartPTS = 0;
    if (KnownDuration()) EndPTS = D;
}

void TTrimModel::Store(TAudioFile& AEntry) const {
    AEntry.TimeStart = StartPTS;
    AEntry.TimeEnd = EndPTS;
    AEntry.TrimmedLength = EndPTS - StartPTS;
}

std::optional<int64_t> TTrimModel::Position(int64_t APTS) {
    // After a release, only a report near the handle's time comes from after its seek
    // (two seconds and a handle's step of leeway for where the seek lands).
    const auto near = [&](const std::optional<int64_t>& AAwaited) {
        return !AAwaited || std::llabs(APTS - *AAwaited) <= 2000000 + (W > 0 ? D / W : 0);
    };
    if (APTS > 0) {
        LastReportedPTS = APTS;
        if ((TrackStart || SetStartOnce) && near(StartAwaited)) {
            StartPTS = LastReportedPTS;
            if (SetStartOnce) {
                TrackStart = SetStartOnce = false;
                StartAwaited.reset();
            }
        }
        if ((TrackEnd || SetEndOnce) && near(EndAwaited)) {
            EndPTS = LastReportedPTS;
            if (SetEndOnce) {
                TrackEnd = SetEndOnce = false;
                EndAwaited.reset();
            }
        }
    }
    if (PlayTrimmed && APTS >= EndPTS) return StartPTS;  // the trimmed part plays in a loop
    return std::nullopt;
}

std::optional<int> TTrimModel::SliderValue(int64_t APTS) const {
    if (APTS < 0 || !KnownDuration() || SliderDragging) return std::nullopt;
    // A position past the end (damaged files report such) holds the slider at its end.
    return static_cast<int>(std::min<__int128>(static_cast<__int128>(M) * APTS / D, M));
}

void TTrimModel::Press(bool ARight, int AMouseX) {
    PlayTrimmed = false;
    (ARight ? TrackEnd : TrackStart) = true;
    (ARight ? RightDragging : LeftDragging) = true;
    (ARight ? RightDownX : LeftDownX) = AMouseX;
}

std::optional<int64_t> TTrimModel::Move(bool ARight, int AMouseX) {
    if (!(ARight ? RightDragging : LeftDragging)) return std::nullopt;
    int& x = ARight ? RightX : LeftX;
    const int wanted = x + AMouseX - (ARight ? RightDownX : LeftDownX);
    const bool between = ARight ? wanted > LeftX : wanted < RightX;
    if (!between || wanted <= 10 || wanted >= W + 10) return std::nullopt;
    x = wanted;
    LineHidden = false;
    return XToTime(wanted);
}

void TTrimModel::Release(bool ARight) {
    (ARight ? RightDragging : LeftDragging) = false;
    (ARight ? SetEndOnce : SetStartOnce) = true;
    (ARight ? EndAwaited : StartAwaited) = XToTime(ARight ? RightX : LeftX);
}

}  // namespace vt
