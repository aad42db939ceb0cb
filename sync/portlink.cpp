// SPDX-License-Identifier: MIT
#include "comm/failure.h"
#include "comm/vacomm.h"
#include "sync/link.h"

#include <utility>

namespace companion
{

PortLink::PortLink(TVaComm& port, Timebase& time) : m_port(port), m_time(time)
{
    QObject::connect(&m_port, &TVaComm::LineFailure,
                     [this](const comm::Failure& failure) { m_lineFailure = failure; });
}

void PortLink::Open()
{
    m_port.Open();
}

void PortLink::Locate()
{
    m_port.Locate();
}

const comm::PortTarget& PortLink::Target() const
{
    return m_port.Target();
}

void PortLink::Write(const QByteArray& bytes)
{
    m_port.WriteText(bytes);
}

qsizetype PortLink::Queued() const
{
    return m_port.OutQueueCount() + m_port.DeviceQueueCount();
}

Link::Received PortLink::ReadBy(Nanoseconds deadline)
{
    for (;;) {
        // The component reads what the device holds when its notifier fires in AwaitEvents, and
        // again here; the moment is taken as soon as the bytes are in hand, so that a reply is
        // dated by its arrival, not by a look that came round later.
        QByteArray bytes = m_port.ReadText();
        if (!bytes.isEmpty())
            return {std::move(bytes), m_time.Now()};
        if (m_lineFailure) {
            const comm::Failure failure = *m_lineFailure;
            m_lineFailure.reset();
            throw failure;
        }
        if (m_time.Now() >= deadline)
            return {};
        m_time.AwaitEvents(deadline);
    }
}

} // namespace companion
