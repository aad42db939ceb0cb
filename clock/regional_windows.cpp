// SPDX-License-Identifier: MIT
// The user's regional settings on Windows, read where the system keeps them: the very settings
// the time and date texts are made from (regional.h), not Qt's reading of the region's pictures.
#include "clock/regional.h"

#include <windows.h>

namespace
{

QString LocaleText(LCTYPE type)
{
    wchar_t text[LOCALE_NAME_MAX_LENGTH * 2] = {};
    const int length = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, text, int(std::size(text)));
    if (length <= 1)
        return {};
    return QString::fromWCharArray(text, length - 1);
}

} // namespace

RegionalSettings SystemRegionalSettings()
{
    WindowsRegionalValues values;
    values.iTime = LocaleText(LOCALE_ITIME);
    values.iTLZero = LocaleText(LOCALE_ITLZERO);
    values.iTimeMarkPosn = LocaleText(LOCALE_ITIMEMARKPOSN);
    values.s1159 = LocaleText(LOCALE_S1159);
    values.s2359 = LocaleText(LOCALE_S2359);
    values.sTime = LocaleText(LOCALE_STIME);
    values.sShortDate = LocaleText(LOCALE_SSHORTDATE);
    values.sDate = LocaleText(LOCALE_SDATE);
    for (LCTYPE month = 0; month < 12; ++month) {
        values.shortMonthNames[month] = LocaleText(LOCALE_SABBREVMONTHNAME1 + month);
        values.longMonthNames[month] = LocaleText(LOCALE_SMONTHNAME1 + month);
    }
    return RegionalSettingsFromWindows(values);
}
