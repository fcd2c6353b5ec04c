// The trim window's logic: the start and end of the part to convert, the two handles
// under the position slider with their pixel and time mapping, the trim line, the
// typed times and the "play trimmed" loop. The window draws it and plays; the model
// says where things stand and when to seek.
//
// Threads: the user-interface thread's.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace vt {

struct TAudioFile;

class TTrimModel {
public:
    static constexpr int M = 1000;  // the slider's maximum
    static constexpr int HandleWidth = 12;

    // ASliderWidth: the slider's width in pixels (W).
    explicit TTrimModel(int ASliderWidth = 456) : W(ASliderWidth) {}

    // Mapping (D = the opened file's duration): a time, or a slider value, to a handle's
    // left edge, and a left edge back to a time.
    int TimeToX(int64_t ATime) const;
    int ValueToX(int AValue) const;
    int64_t XToTime(int AX) const;

    // Typed text to microseconds: seconds ("20", "20.5"), m:ss ("0:20", "1:02.5") or
    // h:mm:ss ("00:01:02.250"), to the millisecond and up to 999:59:59.999; none for
    // other text.
    static std::optional<int64_t> TimeToMicroseconds(const QString& AText);
    // A time as the boxes show it: "hh:mm:ss", with ".z" to ".zzz" when it has milliseconds.
    static QString TimeText(int64_t AMicroseconds);
    // What to say of typed text that is no time.
    static QString NotATimeText(const QString& AText);

    // Showing for an entry: its stored start and end; the handles are placed once the
    // duration is known (Opened).
    void Show(int64_t AStart, int64_t AEnd);
    void Opened(int64_t ADuration);

    // Buttons. The slider's value stands for the current position.
    void SetStartHere(int ASliderValue);
    void SetEndHere(int ASliderValue);
    bool TypedStart(const QString& AText);  // false: not a time, nothing changed
    bool TypedEnd(const QString& AText);
    void Reset();
    void Store(TAudioFile& AEntry) const;  // OK: start, end and length into the entry

    // A position report. Returns the time to seek to when the trimmed part loops.
    std::optional<int64_t> Position(int64_t APTS);
    // The slider's value for a position (none while the user drags it).
    std::optional<int> SliderValue(int64_t APTS) const;

    // Dragging a handle: press, move (returns the time to seek to when the move is
    // accepted), release (the next report near the handle's time sets the time once
    // more: a report still on its way from before the seek is passed over).
    void Press(bool ARight, int AMouseX);
    std::optional<int64_t> Move(bool ARight, int AMouseX);
    void Release(bool ARight);

    int W;
    int64_t D = 0;
    int64_t StartPTS = 0, EndPTS = 0, LastReportedPTS = 0;
    int LeftX = 8, RightX = 477;  // the handles' left edges
    bool PlayTrimmed = false, SliderDragging = false;
    bool TrackStart = false, TrackEnd = false, SetStartOnce = false, SetEndOnce = false;
    bool LeftDragging = false, RightDragging = false;
    std::optional<int64_t> StartAwaited, EndAwaited;  // a released handle's time
    int LeftDownX = 0, RightDownX = 0;

    // The trim line between the handles.
    int LineLeft() const { return LeftX + HandleWidth / 2 + 6; }
    int LineWidth() const { return std::max(0, RightX + HandleWidth / 2 - LineLeft() - 6); }
    bool LineHidden = false;  // width 0 after a Set that put both times together

private:
    bool KnownDuration() const { return D > 0; }
    void PlaceHandles();
};

}  // namespace vt
