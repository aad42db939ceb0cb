// SPDX-License-Identifier: MIT
// The simulated clock's parser takes any byte stream, in any cut, without crashing, and sees the
// same commands whether the bytes come at once or piece by piece. Every sync it accepts carries a
// valid time and date, and every reply it gives is a whole clock reply.
#include "fuzz/check.h"
#include "sim/simclock.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses where the stream is cut and how dates are read.
    const auto cut = static_cast<qsizetype>(data[0]);
    const auto order = static_cast<sim::DateOrder>(data[0] % 4);
    const QByteArrayView stream(reinterpret_cast<const char*>(data) + 1,
                                static_cast<qsizetype>(size) - 1);

    const std::vector<sim::Command> whole = sim::ParseCommands(stream, order);

    sim::CommandParser parser(order);
    std::vector<sim::Command> pieces;
    const qsizetype step = cut == 0 ? 1 : cut;
    for (qsizetype at = 0; at < stream.size(); at += step) {
        for (sim::Command& command :
             parser.Feed(stream.sliced(at, std::min(step, stream.size() - at))))
            pieces.push_back(std::move(command));
    }
    FUZZ_CHECK(pieces.size() == whole.size());
    for (std::size_t i = 0; i < whole.size(); ++i) {
        FUZZ_CHECK(pieces[i].kind == whole[i].kind);
        FUZZ_CHECK(pieces[i].text == whole[i].text);
        if (whole[i].kind == sim::Command::Kind::Sync) {
            FUZZ_CHECK(whole[i].time.isValid() && whole[i].date.isValid());
            FUZZ_CHECK(whole[i].text.size() <= sim::CommandParser::MaxSyncLength);
        }
    }

    const QDateTime systemNow(QDate(2008, 6, 19), QTime(9, 5, 7));
    sim::SimDevice device(-317, sim::Behaviour{(data[0] & 0x10) != 0, false}, order);
    for (const QByteArray& reply : device.Receive(stream, systemNow).replies) {
        FUZZ_CHECK(reply.size() == 7 || reply == "k");
        if (reply.size() == 7)
            FUZZ_CHECK(reply.at(0) == 'b' || reply.at(0) == 'c');
    }
    return 0;
}
