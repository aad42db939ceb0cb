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
                     [this](const QString& message) { m_lineFailure = message; });
}

void PortLink::Open()
{
    m_port.Open();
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
        if (!m_lineFailure.isEmpty())
            throw comm::Failure(std::exchange(m_lineFailure, QString()));
        if (m_time.Now() >= deadline)
            return {};
        m_time.AwaitEvents(deadline);
    }
}

QString PortLink::DeviceName() const
{
    return m_port.DeviceName();
}

QString PortLink::HangUpMessage() const
{
    return m_port.HangUpMessage();
}

} // namespace companion
