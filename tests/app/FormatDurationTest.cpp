/*
 * Checks that FormatDuration turns microseconds into hours:minutes:seconds text, dropping
 * fractions of a second and letting hours pass 24 and two digits.
 */
#include <gtest/gtest.h>

#include "app/FormatDuration.h"

using vt::FormatDuration;

TEST(FormatDuration, HoursMinutesSecondsWithoutWrapping) {
    const struct {
        int64_t Us;
        const char* Text;
    } cases[] = {
        {0, "00:00:00"},
        {999999, "00:00:00"},          // fractions are dropped
        {1000000, "00:00:01"},
        {61 * 1000000LL, "00:01:01"},
        {3599 * 1000000LL, "00:59:59"},
        {3600 * 1000000LL, "01:00:00"},
        {25 * 3600 * 1000000LL, "25:00:00"},   // hours are not wrapped at 24
        {100 * 3600 * 1000000LL + 5 * 1000000LL, "100:00:05"},
    };
    // Each mismatch names its input in microseconds, since all cases share one assertion.
    for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.Us), c.Text) << c.Us;
}
