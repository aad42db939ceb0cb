// SPDX-License-Identifier: MIT
// Regional settings the tests run under, written out field by field.
#pragma once

#include "clock/regional.h"

namespace testing
{

// A 24-hour clock with leading zeros, ":" and "." as separators, and `picture` (as in the first
// sync example: x09:05:07,19.06.2008y).
inline RegionalSettings Dotted24(const QByteArray& picture = "dd.MM.yyyy")
{
    RegionalSettings s;
    s.leadingZero = true;
    s.timeSeparator = ":";
    s.dateSeparator = ".";
    s.shortDatePicture = picture;
    return s;
}

// A 12-hour clock without leading zeros, the marker last (AM/PM), and M/d/yyyy.
inline RegionalSettings Us12()
{
    RegionalSettings s;
    s.twelveHour = true;
    s.morningText = "AM";
    s.afternoonText = "PM";
    s.timeSeparator = ":";
    s.dateSeparator = "/";
    s.shortDatePicture = "M/d/yyyy";
    return s;
}

// `s` with the English month names.
inline RegionalSettings EnglishMonths(RegionalSettings s)
{
    s.shortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    s.longMonthNames = {"January", "February", "March",     "April",   "May",      "June",
                        "July",    "August",   "September", "October", "November", "December"};
    return s;
}

} // namespace testing
