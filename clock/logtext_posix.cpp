// SPDX-License-Identifier: MIT
// A log line's bytes as Linux shows them (logtext.h): the locale's texts are UTF-8, and every
// other byte stands for itself as a Latin-1 character.
#include "clock/logtext.h"

namespace
{

bool Continuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// The code point of the valid UTF-8 sequence at `at`, its length in `length`; 0 bytes long
// when no valid sequence starts there.
char32_t SequenceAt(const QByteArray& bytes, qsizetype at, qsizetype& length)
{
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes[at + i]); };
    const unsigned char lead = byte(0);
    length = 0;
    qsizetype size = 0;
    char32_t point = 0;
    char32_t least = 0; // the smallest code point this length may carry (no overlong forms)
    if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2;
        point = lead & 0x1Fu;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3;
        point = lead & 0x0Fu;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4;
        point = lead & 0x07u;
        least = 0x10000;
    } else {
        return 0;
    }
    if (bytes.size() - at < size)
        return 0;
    for (qsizetype i = 1; i < size; ++i) {
        if (!Continuation(byte(i)))
            return 0;
        point = (point << 6) | (byte(i) & 0x3Fu);
    }
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        return 0;
    length = size;
    return point;
}

} // namespace

QString LogText(const QByteArray& line)
{
    QString text;
    text.reserve(line.size());
    for (qsizetype i = 0; i < line.size();) {
        const auto byte = static_cast<unsigned char>(line[i]);
        qsizetype length = 0;
        const char32_t point = byte < 0x80 ? 0 : SequenceAt(line, i, length);
        if (length == 0) {
            text += QChar(byte);
            ++i;
            continue;
        }
        if (point > 0xFFFF) {
            text += QChar(QChar::highSurrogate(point));
            text += QChar(QChar::lowSurrogate(point));
        } else {
            text += QChar(char16_t(point));
        }
        i += length;
    }
    return text;
}
