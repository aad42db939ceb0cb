// SPDX-License-Identifier: MIT
// The user's regional settings on Unix: Qt's reading of the locale (LC_TIME, LANG), whose time and
// date pictures the texts are made from (regional.h).
#include "clock/regional.h"

RegionalSettings SystemRegionalSettings()
{
    return RegionalSettingsFrom(QLocale::system());
}
