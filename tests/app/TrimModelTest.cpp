// The trim window's mapping of times to handle positions, and its rules.
#include <gtest/gtest.h>

#include "app/MainCore.h"
#include "app/TrimModel.h"

using namespace vt;

namespace {
// Times in the model are in microseconds, so whole seconds are written as multiples of S.
constexpr int64_t S = 1000000;  // a second
}

TEST(TrimModel, TimesAndPixelsMapBothWays) {
    // A slider 456 pixels wide whose first position is x = 10, so times map onto 10 to 466.
    TTrimModel m(456);
    m.Opened(120 * S);
    EXPECT_EQ(m.TimeToX(0), 10);
    EXPECT_EQ(m.TimeToX(120 * S), 466);
    // Times go through a slider value from 0 to 1000: 60 s of 120 s is the value 500, and 456 ×
    // 500 / 1000 + 10 = 238.
    EXPECT_EQ(m.TimeToX(60 * S), 456 * 500 / 1000 + 10);
    EXPECT_EQ(m.ValueToX(1000), 466);
    EXPECT_EQ(m.XToTime(10), 0);
    EXPECT_EQ(m.XToTime(466), 120 * S);
    EXPECT_EQ(m.XToTime(238), 120 * S * 500 / 1000);  // (228 × 1000 / 456) = 500
}

TEST(TrimModel, AnUntrimmedEntryHasItsHandlesAtBothEnds) {
    TTrimModel m(456);
    m.Show(0, 185 * S);
    m.Opened(185 * S);
    EXPECT_EQ(m.LeftX, 10);
    EXPECT_EQ(m.RightX, 466);
    // With the handles at 10 and 466, the line between them begins at 22 and is 444 pixels wide,
    // as the expression works out.
    EXPECT_EQ(m.LineLeft(), 22);
    EXPECT_EQ(m.LineWidth(), 466 + 6 - 22 - 6);

    TTrimModel unknown(456);  // no length: the handles stay at both ends
    unknown.Show(0, 0);
    unknown.Opened(-1);
    EXPECT_EQ(unknown.LeftX, 10);
    EXPECT_EQ(unknown.RightX, 466);
    // Typed times still keep their order, so OK never stores a negative length.
    ASSERT_TRUE(unknown.TypedStart("00:00:30"));
    // The typed end of 10 s lies before the start of 30 s, so both become 10 s; with no length
    // there is nothing to map, and the handles stay put.
    ASSERT_TRUE(unknown.TypedEnd("00:00:10"));
    EXPECT_EQ(unknown.StartPTS, 10 * S);
    EXPECT_EQ(unknown.EndPTS, 10 * S);
    EXPECT_EQ(unknown.LeftX, 10);
    EXPECT_EQ(unknown.RightX, 466);
}

TEST(TrimModel, SetEndBeforeTheStartMovesBoth) {
    TTrimModel m(456);
    m.Show(40 * S, 80 * S);
    m.Opened(100 * S);
    m.LastReportedPTS = 20 * S;
    // The last reported position, 20 s, lies before the start at 40 s, so marking the end there
    // pulls the start back to it as well.
    m.SetEndHere(200);
    EXPECT_EQ(m.StartPTS, 20 * S);
    EXPECT_EQ(m.EndPTS, 20 * S);
    // A value of 200 is 20 s of 100 s; the end handle sits 11 pixels to the right, and the line
    // between them is hidden.
    EXPECT_EQ(m.LeftX, m.ValueToX(200));
    EXPECT_EQ(m.RightX, m.LeftX + 11);
    EXPECT_TRUE(m.LineHidden);

    m.LastReportedPTS = 90 * S;
    m.SetStartHere(900);  // after the end: both go there, the start handle 11 to the left
    EXPECT_EQ(m.StartPTS, 90 * S);
    EXPECT_EQ(m.EndPTS, 90 * S);
    EXPECT_EQ(m.LeftX, m.RightX - 11);
}

TEST(TrimModel, TypedTimesAreReadAsSecondsMinutesOrHours) {
    const struct {
        const char* Text;
        int64_t Micro;
        const char* Shown;
    } good[] = {
        {"20", 20 * S, "00:00:20"},
        {"0:20", 20 * S, "00:00:20"},
        {"00:20", 20 * S, "00:00:20"},
        {"1:02.5", 62500000, "00:01:02.5"},
        {" 75.25 ", 75250000, "00:01:15.25"},
        {"01:30:00", 5400 * S, "01:30:00"},
        {"0:01:15.5", 75500000, "00:01:15.5"},
        {"00:00:10.250", 10250000, "00:00:10.25"},
        {"3600", 3600 * S, "01:00:00"},
    };
    for (const auto& g : good) {
        // Each accepted text round-trips through TimeText, which writes hh:mm:ss and keeps only
        // the needed fraction digits: "00:00:10.250" becomes 10 250 000 µs and is shown as
        // "00:00:10.25".
        EXPECT_EQ(TTrimModel::TimeToMicroseconds(g.Text), g.Micro) << g.Text;
        EXPECT_EQ(TTrimModel::TimeText(g.Micro), g.Shown) << g.Text;
    }
    // The largest accepted time: 999 hours plus 59:59.999, which is 3 599 999.999 s.
    EXPECT_EQ(TTrimModel::TimeToMicroseconds("999:59:59.999"), int64_t(3599999999000));
    // Refused: minutes or seconds above 59, more than three fields, a sign, a point without digits
    // on both sides, more than three decimals, and anything of 1000 hours or more, whether written
    // as h:mm:ss, as seconds ("3600000") or as m:ss ("60000:00").
    for (const char* bad : {"", "1:60", "00:61:00", "aa:bb:cc", "01:30:00 pm", "1:2:3:4", "-5", "1.", ".5", "1:30.5.5",
                            "1.2345", "1000:00:00", "3600000", "60000:00"})
        EXPECT_FALSE(TTrimModel::TimeToMicroseconds(bad).has_value()) << bad;
    // The text is trimmed before it is quoted in the message.
    EXPECT_EQ(TTrimModel::NotATimeText(" soon "),
              "\"soon\" is not a time: type seconds (75 or 75.5), m:ss (1:15) or h:mm:ss (0:01:15.5).");

    TTrimModel m(456);
    m.Show(0, 7200 * S);
    m.Opened(7200 * S);
    // 01:30:00 is 5400 s of the 7200 s file.
    ASSERT_TRUE(m.TypedEnd("01:30:00"));
    EXPECT_EQ(m.EndPTS, int64_t(5400000000));
    EXPECT_EQ(m.RightX, m.TimeToX(5400 * S));
    EXPECT_FALSE(m.TypedStart("later"));
    ASSERT_TRUE(m.TypedStart("02:00:00"));  // past the end: the end follows
    EXPECT_EQ(m.EndPTS, 7200 * S);
    EXPECT_EQ(m.LeftX, m.RightX - 11);
}

TEST(TrimModel, OkStoresTheTrimAndResetTakesTheWholeFile) {
    TTrimModel m(456);
    m.Show(0, 60 * S);
    m.Opened(60 * S);
    ASSERT_TRUE(m.TypedStart("00:00:10"));
    ASSERT_TRUE(m.TypedEnd("00:00:40"));
    TAudioFile entry;
    // Store writes the start, the end and their difference, so a 10 to 40 s trim gives a length of
    // 30 s.
    m.Store(entry);
    EXPECT_EQ(entry.TimeStart, 10 * S);
    EXPECT_EQ(entry.TimeEnd, 40 * S);
    EXPECT_EQ(entry.TrimmedLength, 30 * S);
    // Reset brings back the whole file, 0 to the length given to Opened, with the handles at both
    // ends.
    m.Reset();
    EXPECT_EQ(m.StartPTS, 0);
    EXPECT_EQ(m.EndPTS, 60 * S);
    EXPECT_EQ(m.LeftX, 10);
    EXPECT_EQ(m.RightX, 466);
}

TEST(TrimModel, DraggingAHandleFollowsThePlaybackAndStopsAtTheOther) {
    TTrimModel m(456);
    m.Show(0, 100 * S);
    m.Opened(100 * S);
    m.PlayTrimmed = true;
    // Pressing a handle turns off looped playback of the trimmed part; the press point, 3, is the
    // reference for the moves that follow.
    m.Press(false, 3);
    EXPECT_FALSE(m.PlayTrimmed);
    // The handle moves by the distance from the press point: 10 + 228 = 238, which is value 500,
    // so the seek goes to 50 s of 100 s.
    const std::optional<int64_t> seek = m.Move(false, 3 + 228);
    ASSERT_TRUE(seek.has_value());
    EXPECT_EQ(m.LeftX, 238);
    EXPECT_EQ(*seek, 50 * S);
    EXPECT_FALSE(m.Move(false, 3 + 500).has_value());  // not past the end handle
    EXPECT_FALSE(m.Move(false, 3 - 300).has_value());  // not before the slider
    m.Position(51 * S);  // reports keep the start up to date while tracking
    EXPECT_EQ(m.StartPTS, 51 * S);
    m.Release(false);
    m.Position(5 * S);  // still on its way from before the seek: passed over
    EXPECT_EQ(m.StartPTS, 51 * S);
    // After the release, tracking stays on until one report that fits has been taken.
    EXPECT_TRUE(m.TrackStart);
    m.Position(52 * S);  // once more, then no longer
    EXPECT_EQ(m.StartPTS, 52 * S);
    m.Position(60 * S);
    EXPECT_EQ(m.StartPTS, 52 * S);
}

TEST(TrimModel, PlayTrimmedLoopsBackToTheStart) {
    TTrimModel m(456);
    m.Show(10 * S, 20 * S);
    m.Opened(30 * S);
    m.PlayTrimmed = true;
    // Within the trimmed part no seek is asked for; reaching the end, 20 s, asks for a seek back
    // to the start, 10 s.
    EXPECT_FALSE(m.Position(15 * S).has_value());
    EXPECT_EQ(m.Position(20 * S), 10 * S);
    m.SliderDragging = true;
    // While the user drags the slider, reports do not move it; otherwise 15 s of 30 s is the value
    // 500.
    EXPECT_FALSE(m.SliderValue(15 * S).has_value());
    m.SliderDragging = false;
    EXPECT_EQ(m.SliderValue(15 * S), 500);
}
