// SPDX-License-Identifier: MIT
#include "sim/gpsclock.h"

#include "comm/linetime.h"

#include <QTimeZone>

#include <algorithm>

namespace sim
{

namespace
{

// Longer than any NMEA sentence (82 bytes): the firmware's line buffer starts over.
constexpr qsizetype kMostLine = 120;

} // namespace

// State is kept between calls, so a sentence may be spread over several reads, and one read may
// complete several sentences.
std::vector<GpsClock::Sentence> GpsClock::Receive(QByteArrayView bytes,
                                                  std::chrono::microseconds arrived)
{
    const auto byteTime = std::chrono::duration_cast<std::chrono::microseconds>(
        comm::LineTimeAt(1, m_settings.bitsPerSecond));
    std::vector<Sentence> sentences;
    // If bytes of an earlier read are still on the line, these queue behind them: with 1 ms per
    // byte, 10 bytes at 0 ms and more at 4 ms, the later ones count from 10 ms.
    std::chrono::microseconds at = std::max(arrived, m_lineFreeAt);
    for (const char c : bytes) {
        // Bytes that are then ignored take their time on the line too.
        at += byteTime;
        if (c == '$') {
            // A "$" in the middle of a sentence drops what was gathered and starts afresh.
            m_line = "$";
            m_inSentence = true;
        } else if (!m_inSentence) {
            continue;
        } else if (c == '\r') {
            continue; // the sentence ends with its line feed, the last byte of "\r\n"
        } else if (c == '\n') {
            sentences.push_back(Judge(m_line, at));
            m_line.clear();
            m_inSentence = false;
        } else if (m_line.size() >= kMostLine) {
            // The rest of an overlong line is skipped until the next "$".
            m_line.clear();
            m_inSentence = false;
        } else {
            m_line += c;
        }
    }
    m_lineFreeAt = at;
    return sentences;
}

GpsClock::Sentence GpsClock::Judge(const QByteArray& line, std::chrono::microseconds lastByteAt)
{
    Sentence sentence;
    sentence.text = line;
    sentence.lastByteAt = lastByteAt;
    const nmea::Reading reading = nmea::Parse(line);
    if (!reading.error.isEmpty()) {
        sentence.why = reading.error;
        return sentence;
    }
    if (!reading.kind) {
        sentence.why = QStringLiteral("a sentence it does not use");
        return sentence;
    }
    if (!reading.valid) {
        sentence.why = *reading.kind == nmea::Sentence::GGA ? QStringLiteral("no fix (quality 0)")
                                                            : QStringLiteral("no fix (status V)");
        return sentence;
    }
    if (!reading.hour) {
        sentence.why = QStringLiteral("no time");
        return sentence;
    }
    // The date outlives the sentence, so a later one that carries only a time is combined with it.
    if (reading.year && reading.month && reading.day)
        m_date = QDate(*reading.year, *reading.month, *reading.day);
    if (!m_date || !m_date->isValid()) {
        sentence.why = QStringLiteral("no date yet");
        return sentence;
    }
    sentence.taken = true;
    // QTime has no second 60, so the flag carries it to Face().
    sentence.leap = *reading.second == 60;
    // A second 60 is shown as such; the reckoning goes on from 23:59:59 and the face says 60.
    const QDateTime utc(*m_date,
                        QTime(*reading.hour, *reading.minute, std::min(*reading.second, 59)),
                        QTimeZone::utc());
    // The offset can change the date too: 23:30 UTC with 60 minutes becomes 00:30 on the next day.
    sentence.shows = utc.toOffsetFromUtc(m_settings.zoneOffsetMinutes * 60);
    return sentence;
}

QString GpsClock::Face(const Sentence& sentence)
{
    QString face = sentence.shows.toString(QStringLiteral("HH:mm:ss"));
    // Seconds stand at index 6 of "HH:mm:ss", so "23:59:59" becomes "23:59:60"; an offset in whole
    // minutes leaves them alone.
    if (sentence.leap)
        face.replace(6, 2, QStringLiteral("60"));
    return face + sentence.shows.toString(QStringLiteral(" yyyy-MM-dd"));
}

} // namespace sim
