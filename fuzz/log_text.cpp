// SPDX-License-Identifier: MIT
// Any log line's bytes become a text that keeps every byte: valid UTF-8 reads as UTF-8, and each
// other byte stands alone as its own Latin-1 character, so nothing is dropped or merged.
#include "clock/logtext.h"
#include "fuzz/check.h"

#include <QStringDecoder>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray line(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString shown = LogText(line);

    // Back to bytes: a character below U+0100 that was a lone byte gives that byte, anything
    // else its UTF-8 form. Walking the text and the bytes together must meet every byte once.
    qsizetype at = 0;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const char32_t point = shown.at(i).isHighSurrogate() && i + 1 < shown.size()
                                   ? QChar::surrogateToUcs4(shown.at(i), shown.at(i + 1))
                                   : shown.at(i).unicode();
        // The character's own UTF-8 form (QString::fromUcs4 would take U+FEFF for a byte-order
        // mark and drop it).
        const QByteArray utf8 = shown.mid(i, point > 0xFFFF ? 2 : 1).toUtf8();
        if (point > 0xFFFF)
            ++i;
        if (point >= 0x80 && line.mid(at, utf8.size()) == utf8) {
            at += utf8.size();
        } else {
            FUZZ_CHECK(point < 0x100);
            FUZZ_CHECK(at < line.size() && static_cast<unsigned char>(line.at(at)) == point);
            ++at;
        }
    }
    FUZZ_CHECK(at == line.size());

    // Text that is valid UTF-8 throughout reads exactly as Qt's own decoder reads it, told to keep
    // a leading byte-order mark: the log shows every character that came, U+FEFF included.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    const QString decoded = decoder.decode(line);
    if (!decoder.hasError())
        FUZZ_CHECK(shown == decoded);
    return 0;
}
