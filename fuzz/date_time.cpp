// SPDX-License-Identifier: MIT
// Time and date texts over arbitrary settings, pictures, dates and times: never a crash, never a
// read past a month table, and the time text always has the shape its settings promise.
#include "clock/regional.h"
#include "fuzz/check.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace
{

// The size is passed along so that a zero byte in the fuzzer's string stays in the text instead of
// ending it.
QByteArray Bytes(const std::string& text)
{
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// True for an empty text too, so the checks below also test the size.
bool IsDigits(const QByteArray& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    RegionalSettings s;
    s.twelveHour = input.ConsumeBool();
    s.leadingZero = input.ConsumeBool();
    s.markerFirst = input.ConsumeBool();
    s.morningText = Bytes(input.ConsumeRandomLengthString(12));
    s.afternoonText = Bytes(input.ConsumeRandomLengthString(12));
    s.timeSeparator = Bytes(input.ConsumeRandomLengthString(3));
    s.dateSeparator = Bytes(input.ConsumeRandomLengthString(3));
    for (QByteArray& name : s.shortMonthNames)
        name = Bytes(input.ConsumeRandomLengthString(8));
    for (QByteArray& name : s.longMonthNames)
        name = Bytes(input.ConsumeRandomLengthString(16));

    // Out-of-range parts make invalid dates and times on purpose.
    const QDate date(input.ConsumeIntegral<int>(), input.ConsumeIntegralInRange(0, 13),
                     input.ConsumeIntegralInRange(0, 32));
    // Hour -1 or 24, minute 60 or second 60 makes the time invalid.
    const QTime time(input.ConsumeIntegralInRange(-1, 24), input.ConsumeIntegralInRange(0, 60),
                     input.ConsumeIntegralInRange(0, 60), input.ConsumeIntegralInRange(0, 999));
    // Must come last, since it takes all the input that is left.
    s.shortDatePicture = Bytes(input.ConsumeRemainingBytesAsString());

    const QByteArray timeText = TimeText(s, time);
    if (!time.isValid()) {
        FUZZ_CHECK(timeText.isEmpty());
    } else {
        // In twelve-hour form both 0 and 12 show as 12, and 13 shows as 1.
        const int hour =
            s.twelveHour ? (time.hour() % 12 == 0 ? 12 : time.hour() % 12) : time.hour();
        const qsizetype hourDigits = s.leadingZero || hour >= 10 ? 2 : 1;
        const QByteArray& given = time.hour() < 12 ? s.morningText : s.afternoonText;
        // An empty marker text is expected to give a two-byte marker instead.
        const qsizetype marker = given.isEmpty() ? 2 : given.size();
        // The 6 stays fixed although timeSeparator may hold 0 to 3 bytes. For 13:05:09 with
        // twelveHour, no leadingZero and an empty afternoonText the size is 1 + 6 + 1 + 2 = 10.
        FUZZ_CHECK(timeText.size() == hourDigits + 6 + (s.twelveHour ? 1 + marker : 0));
    }

    const QByteArray dateText = DateText(s, date);
    if (!date.isValid()) {
        FUZZ_CHECK(dateText.isEmpty());
        // The year checks below need a valid date.
        return 0;
    }
    RegionalSettings years = s;
    years.shortDatePicture = "yy";
    const QByteArray shortYear = DateText(years, date);
    FUZZ_CHECK(shortYear.size() == 2 && IsDigits(shortYear));
    years.shortDatePicture = "yyyy";
    const QByteArray year = DateText(years, date);
    // A year before 1 carries a one-byte sign, dropped here so that only digits are left to check.
    // Years past 9999 have more than four digits, hence the check for at least 4.
    const QByteArray yearDigits = date.year() < 0 ? year.mid(1) : year;
    FUZZ_CHECK(yearDigits.size() >= 4 && IsDigits(yearDigits) && year.endsWith(shortYear));
    return 0;
}
