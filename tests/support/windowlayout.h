// SPDX-License-Identifier: MIT
// What a test finds on the main window without reaching into it: its caption, the failure box's
// caption, the open button's two captions, and where the controls are in the client area.
#pragma once

#include <QPoint>
#include <QString>

namespace testing
{

inline const QString kWindowCaption = QStringLiteral(" Glowtick 1.0 - by Ambervane");
// The failure box's caption: the title of a program file named glowtick.
inline const QString kBoxCaption = QStringLiteral("Glowtick");
inline const QString kOpenCaption = QStringLiteral("Open Com");
inline const QString kCloseCaption = QStringLiteral("Close Com");

inline constexpr QPoint kPortChoice(440, 50);
inline constexpr QPoint kOpenButton(456, 80);
inline constexpr QPoint kReadButton(456, 104);
inline constexpr QPoint kSyncButton(456, 128);

} // namespace testing
