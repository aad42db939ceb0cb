// SPDX-License-Identifier: MIT
// Test fixture for wine_link.sh: asks the clock on COMn for its time ASKS times, one ask after
// the other's reply, receiving as glowtick-sync does (its port link and its time, a look at the
// line every quarter of a millisecond). Each reply must be a whole time reply; the first that is
// not ends the run, status 1, with what came instead. Status 0 prints "ASKS replies".
//   glowtick_linereads PORT_NUMBER ASKS
#include "clock/messages.h"
#include "clock/timereply.h"
#include "comm/failure.h"
#include "comm/vacomm.h"
#include "sync/link.h"
#include "sync/system.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fputs("usage: glowtick_linereads PORT_NUMBER ASKS\n", stderr);
        return 2;
    }
    const int portNum = std::atoi(argv[1]);
    const int asks = std::atoi(argv[2]);
    const std::unique_ptr<companion::Timebase> time = companion::SystemTimebase();
    try {
        TVaComm port;
        port.SetPortNum(portNum);
        companion::PortLink link(port, *time);
        link.Open();
        for (int ask = 1; ask <= asks; ++ask) {
            link.Write(ReadCommand);
            const companion::Nanoseconds deadline = time->Now() + std::chrono::seconds(2);
            QByteArray reply;
            while (reply.size() < TimeReplySize) {
                const companion::Link::Received received = link.ReadBy(deadline);
                if (received.bytes.isEmpty())
                    break;
                reply += received.bytes;
            }
            if (reply.size() != TimeReplySize || !TimeReplySecondOfDay(reply)) {
                std::printf("ask %d of %d: [%s]\n", ask, asks,
                            reply.toPercentEncoding().constData());
                return 1;
            }
        }
    } catch (const comm::Failure& failure) {
        std::printf("glowtick_linereads: %s\n", qPrintable(failure.message()));
        return 2;
    }
    std::printf("%d replies\n", asks);
    return 0;
}
