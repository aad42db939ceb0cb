// SPDX-License-Identifier: MIT
// A terminal's settings as text, so that a test compares what a program sets (the flags, the
// speeds, the special characters) and QCOMPARE shows the difference; and another program's
// settings, unlike the component's in every part.
#pragma once

#include <QByteArray>

#include <termios.h>

namespace testing
{

inline QByteArray SettingsText(const termios& tio)
{
    QByteArray text;
    for (const tcflag_t flags : {tio.c_iflag, tio.c_oflag, tio.c_cflag, tio.c_lflag})
        text += QByteArray::number(flags, 16) + ' ';
    text += QByteArray::number(::cfgetispeed(&tio)) + ' ' +
            QByteArray::number(::cfgetospeed(&tio)) + ' ';
    return text + QByteArray(reinterpret_cast<const char*>(tio.c_cc), sizeof tio.c_cc).toHex();
}

// `tio` changed to what another serial program might leave: 4800 bit/s, 7 bits with even
// parity, hardware and software flow control, canonical with echo, VMIN 4, VTIME 2.
inline termios SomeoneElsesSettings(termios tio)
{
    tio.c_cflag = (tio.c_cflag & ~tcflag_t(CSIZE)) | CS7 | PARENB | CRTSCTS | HUPCL | CREAD;
    tio.c_iflag |= IXON | IXOFF | ICRNL;
    tio.c_lflag |= ICANON | ECHO | ISIG;
    tio.c_oflag |= OPOST;
    tio.c_cc[VMIN] = 4;
    tio.c_cc[VTIME] = 2;
    ::cfsetispeed(&tio, B4800);
    ::cfsetospeed(&tio, B4800);
    return tio;
}

// `found` as closing puts it back: hardware flow control off, which would hand RTS to the chip.
inline QByteArray RestoredText(termios found)
{
    found.c_cflag &= ~tcflag_t(CRTSCTS);
    return SettingsText(found);
}

} // namespace testing
