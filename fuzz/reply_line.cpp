// SPDX-License-Identifier: MIT
// Any received bytes become exactly one of the four log lines, with the clock's six characters
// (or the placeholder) in their places, and the computer's texts asked for only when shown.
#include "clock/messages.h"
#include "fuzz/check.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray received(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QByteArray timeText("TIME");
    const QByteArray dateText("DATE!");
    int timeCalls = 0;
    int dateCalls = 0;
    const QByteArray line = ReplyLine(
        received,
        [&] {
            ++timeCalls;
            return timeText;
        },
        [&] {
            ++dateCalls;
            return dateText;
        });

    const auto clockChar = [&](qsizetype position) {
        return position < received.size() ? received.at(position) : MissingReplyChar;
    };
    // Where characters 2..7 of the reply stand in the line.
    const auto clockFieldAt = [&](qsizetype start, const QByteArray& layout) {
        qsizetype position = 1;
        for (qsizetype i = 0; i < layout.size(); ++i) {
            if (layout.at(i) == '#')
                FUZZ_CHECK(line.at(start + i) == clockChar(position++));
            else
                FUZZ_CHECK(line.at(start + i) == layout.at(i));
        }
    };

    const char tag = received.isEmpty() ? '\0' : received.at(0);
    FUZZ_CHECK(timeCalls == (tag == 'b' ? 1 : 0));
    FUZZ_CHECK(dateCalls == (tag == 'c' ? 1 : 0));
    if (tag == 'b') {
        FUZZ_CHECK(line.size() == 65 + timeText.size());
        FUZZ_CHECK(line.startsWith("Nixie  Time   <<    "));
        clockFieldAt(20, "##:##:##");
        FUZZ_CHECK(line.endsWith(" ,    Sys Time:   <<    " + timeText + "    >>\r"));
    } else if (tag == 'c') {
        FUZZ_CHECK(line.size() == 59 + dateText.size());
        FUZZ_CHECK(line.startsWith("Nixie  Date   <<  "));
        clockFieldAt(18, "##.##.20##");
        FUZZ_CHECK(line.endsWith(" ,    Sys Date:   <<  " + dateText + "  >>\r"));
    } else if (tag == 'k') {
        FUZZ_CHECK(line == SyncAcknowledgedLine);
    } else {
        FUZZ_CHECK(line == InvalidDataLine);
    }
    return 0;
}
