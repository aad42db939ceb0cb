// SPDX-License-Identifier: MIT
// Arbitrary Qt time and date formats (a user can type any on some systems) read into settings:
// never a crash, a format without quotes becomes the picture unchanged, and the settings always
// make texts.
#include "clock/regional.h"
#include "fuzz/check.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>

namespace
{

QString Text(FuzzedDataProvider& input, std::size_t maxLength)
{
    const std::string bytes = input.ConsumeRandomLengthString(maxLength);
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const QString morning = Text(input, 12);
    const QString afternoon = Text(input, 12);
    const QString timeFormat = Text(input, 64);
    const QString dateFormat = Text(input, 64);

    const RegionalSettings s =
        RegionalSettingsFromFormats(timeFormat, dateFormat, morning, afternoon);
    if (!dateFormat.contains(u'\''))
        FUZZ_CHECK(s.shortDatePicture == dateFormat.toLocal8Bit());
    if (!timeFormat.contains(u'a') && !timeFormat.contains(u'A'))
        FUZZ_CHECK(!s.twelveHour);
    // The marker texts are the ones given, whatever the format says of its marker field.
    FUZZ_CHECK(s.morningText == morning.toLocal8Bit() &&
               s.afternoonText == afternoon.toLocal8Bit());
    FUZZ_CHECK(!TimeText(s, QTime(23, 59, 59)).isEmpty());
    (void)DateText(s, QDate(2008, 6, 19));
    return 0;
}
