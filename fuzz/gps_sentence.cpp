// SPDX-License-Identifier: MIT
// The simulated GPS clock takes any byte stream, in any cut, without crashing, and reads the same
// sentences whether the bytes come at once or piece by piece. Every sentence it takes has a right
// checksum and a valid time and date; a sentence it builds reads back as what it says.
#include "clock/nmea.h"
#include "fuzz/check.h"
#include "sim/gpsclock.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses where the stream is cut, the line's rate and the zone offset.
    const auto cut = static_cast<qsizetype>(data[0]);
    const sim::GpsSettings settings{(data[0] & 1) != 0 ? 4800 : 9600, (int(data[0]) - 128) * 5};
    const QByteArrayView stream(reinterpret_cast<const char*>(data) + 1,
                                static_cast<qsizetype>(size) - 1);
    const std::chrono::microseconds at(1'797'567'490'000'000);

    sim::GpsClock wholeClock(settings);
    const auto whole = wholeClock.Receive(stream, at);
    sim::GpsClock piecesClock(settings);
    std::vector<sim::GpsClock::Sentence> pieces;
    const qsizetype step = cut == 0 ? 1 : cut;
    for (qsizetype from = 0; from < stream.size(); from += step) {
        for (auto& sentence :
             piecesClock.Receive(stream.sliced(from, std::min(step, stream.size() - from)), at))
            pieces.push_back(std::move(sentence));
    }
    FUZZ_CHECK(pieces.size() == whole.size());
    for (std::size_t i = 0; i < whole.size(); ++i) {
        FUZZ_CHECK(pieces[i].text == whole[i].text);
        FUZZ_CHECK(pieces[i].taken == whole[i].taken);
        FUZZ_CHECK(pieces[i].lastByteAt == whole[i].lastByteAt);
        if (whole[i].taken) {
            FUZZ_CHECK(whole[i].shows.isValid());
            FUZZ_CHECK(nmea::Parse(whole[i].text).error.isEmpty());
            FUZZ_CHECK(!sim::GpsClock::Face(whole[i]).isEmpty());
        }
    }

    // What a receiver says reads back as it was said, for any moment the bytes pick.
    if (size >= 9) {
        qint64 second = 0;
        for (int i = 1; i < 9; ++i)
            second = (second << 8) | data[i];
        second = std::clamp<qint64>(second % (400LL * 365 * 86400), 0, 253402300799LL);
        nmea::Report report;
        const QDateTime when = QDateTime::fromSecsSinceEpoch(second, QTimeZone::utc());
        report.moment = {when.date().year(), when.date().month(),  when.date().day(),
                         when.time().hour(), when.time().minute(), when.time().second()};
        report.fix = (data[0] & 2) != 0;
        report.position = {double(data[1]) - 90, double(data[2]) * 1.4 - 180, double(data[3])};
        for (const auto kind : {nmea::Sentence::RMC, nmea::Sentence::ZDA, nmea::Sentence::GGA}) {
            const nmea::Reading reading = nmea::Parse(nmea::Build(kind, nmea::Talker::GP, report));
            FUZZ_CHECK(reading.error.isEmpty());
            FUZZ_CHECK(reading.kind == kind);
            // ZDA has no status: without a fix it carries no time at all.
            if (kind == nmea::Sentence::ZDA && !report.fix)
                FUZZ_CHECK(!reading.second && !reading.year);
            else
                FUZZ_CHECK(reading.second == report.moment.second);
        }
    }
    return 0;
}
