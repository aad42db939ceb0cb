// SPDX-License-Identifier: MIT
// The serial line as the session (session.h) uses it: open, hand bytes over, count what waits
// ahead, and take what arrived together with when it arrived. PortLink is the real one, the
// window's serial port component (comm/vacomm.h) waited on through a Timebase; the tests put a
// simulated line and clock behind it (tests/support/simline.h).
#pragma once

#include "comm/devices.h"
#include "comm/failure.h"
#include "sync/timebase.h"

#include <QByteArray>

#include <optional>

class TVaComm;

namespace companion
{

class Link
{
public:
    Link() = default;
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    virtual ~Link() = default;

    // Opens the port; throws its Failure (comm/failure.h). What it opened, or failed on, is
    // Target() from then on.
    virtual void Open() = 0;
    // Finds which device the port is without opening it (--drift reads only the history), and
    // keeps it as Target().
    virtual void Locate() = 0;
    // The port as Open() or Locate() found it: its name in messages ("COM3" or the path given),
    // its device, why there was none, and the name its history goes by (comm::PortTarget).
    virtual const comm::PortTarget& Target() const = 0;
    // Hands `bytes` to the device without waiting for them to leave; throws a Failure.
    virtual void Write(const QByteArray& bytes) = 0;
    // Bytes that will leave before anything written now (queued, or held by the device).
    virtual qsizetype Queued() const = 0;

    struct Received {
        QByteArray bytes;
        Nanoseconds at{}; // when the last of them arrived, as near as the system tells
    };
    // Everything waiting, as soon as anything waits, or nothing once `deadline` has passed (a
    // deadline in the past: what waits now). Throws the hang-up's Failure (kind HangUp), or
    // Ended.
    virtual Received ReadBy(Nanoseconds deadline) = 0;
};

// The window's serial port component as the session's line, waited on through `time`.
class PortLink final : public Link
{
public:
    // Failures the component finds while it watches the line (the hang-up found by its
    // notifier) are thrown from the next ReadBy.
    PortLink(TVaComm& port, Timebase& time);

    void Open() override;
    void Locate() override;
    const comm::PortTarget& Target() const override;
    void Write(const QByteArray& bytes) override;
    qsizetype Queued() const override;
    Received ReadBy(Nanoseconds deadline) override;

private:
    TVaComm& m_port;
    Timebase& m_time;
    std::optional<comm::Failure> m_lineFailure; // found while watching, not yet thrown
};

} // namespace companion
