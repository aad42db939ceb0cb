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

QByteArray Bytes(const std::string& text)
{
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

bool IsDigits(const QByteArray& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    RegionalSettings s;
    s.m_twelveHour = input.ConsumeBool();
    s.m_leadingZero = input.ConsumeBool();
    s.m_markerFirst = input.ConsumeBool();
    s.m_morningText = Bytes(input.ConsumeRandomLengthString(12));
    s.m_afternoonText = Bytes(input.ConsumeRandomLengthString(12));
    s.m_timeSeparator = Bytes(input.ConsumeRandomLengthString(3));
    s.m_dateSeparator = Bytes(input.ConsumeRandomLengthString(3));
    for (QByteArray& name : s.m_shortMonthNames)
        name = Bytes(input.ConsumeRandomLengthString(8));
    for (QByteArray& name : s.m_longMonthNames)
        name = Bytes(input.ConsumeRandomLengthString(16));

    // Out-of-range parts make invalid dates and times on purpose.
    const QDate date(input.ConsumeIntegral<int>(), input.ConsumeIntegralInRange(0, 13),
                     input.ConsumeIntegralInRange(0, 32));
    const QTime time(input.ConsumeIntegralInRange(-1, 24), input.ConsumeIntegralInRange(0, 60),
                     input.ConsumeIntegralInRange(0, 60), input.ConsumeIntegralInRange(0, 999));
    s.m_shortDatePicture = Bytes(input.ConsumeRemainingBytesAsString());

    const QByteArray timeText = TimeText(s, time);
    if (!time.isValid()) {
        FUZZ_CHECK(timeText.isEmpty());
    } else {
        const int hour =
            s.m_twelveHour ? (time.hour() % 12 == 0 ? 12 : time.hour() % 12) : time.hour();
        const qsizetype hourDigits = s.m_leadingZero || hour >= 10 ? 2 : 1;
        const QByteArray& given = time.hour() < 12 ? s.m_morningText : s.m_afternoonText;
        const qsizetype marker = given.isEmpty() ? 2 : given.size();
        FUZZ_CHECK(timeText.size() == hourDigits + 6 + (s.m_twelveHour ? 1 + marker : 0));
    }

    const QByteArray dateText = DateText(s, date);
    if (!date.isValid()) {
        FUZZ_CHECK(dateText.isEmpty());
        return 0;
    }
    RegionalSettings years = s;
    years.m_shortDatePicture = "yy";
    const QByteArray shortYear = DateText(years, date);
    FUZZ_CHECK(shortYear.size() == 2 && IsDigits(shortYear));
    years.m_shortDatePicture = "yyyy";
    const QByteArray year = DateText(years, date);
    const QByteArray yearDigits = date.year() < 0 ? year.mid(1) : year;
    FUZZ_CHECK(yearDigits.size() >= 4 && IsDigits(yearDigits) && year.endsWith(shortYear));
    return 0;
}
