// SPDX-License-Identifier: MIT
// The serial component's face and its watching of the open line, the same on every system: the
// device's own mechanics are behind comm::Line (comm/line.h), when to notify is the burst rule's
// (comm/burst.h), every failure text the catalogue's (comm/failure.h).
#include "comm/vacomm.h"

#include "comm/failure.h"
#include "comm/line.h"

#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <utility>

using comm::LineResult;

namespace
{

comm::BurstRule::Moment SteadyNow()
{
    return std::chrono::steady_clock::now().time_since_epoch();
}

} // namespace

TVaComm::TVaComm(QObject* parent)
    : QObject(parent), m_systemPorts(comm::SystemComPorts), m_retryTimer(new QTimer(this)),
      m_gatherTimer(new QTimer(this))
{
    m_retryTimer->setSingleShot(true);
    m_retryTimer->setInterval(comm::RetryMs);
    connect(m_retryTimer, &QTimer::timeout, this, &TVaComm::RetryWatching);
    // Precise: a coarse timer may fire up to 5 % late, which a 25 ms gap would feel as latency
    // and a 250 ms cap as longer lines.
    m_gatherTimer->setSingleShot(true);
    m_gatherTimer->setTimerType(Qt::PreciseTimer);
    connect(m_gatherTimer, &QTimer::timeout, this, &TVaComm::OnGatherTimer);
}

TVaComm::~TVaComm()
{
    Close();
}

void TVaComm::SetPortNum(int portNum)
{
    if (Active())
        throw comm::failures::PortOpen();
    m_portNum = portNum;
}

QString TVaComm::DeviceName() const
{
    if (!m_devicePath.isEmpty())
        return m_devicePath;
    return comm::ComName(m_portNum);
}

void TVaComm::SetDevicePath(const QString& path)
{
    if (Active())
        throw comm::failures::PortOpen();
    m_devicePath = path;
}

void TVaComm::SetBitRate(int bitsPerSecond)
{
    if (Active())
        throw comm::failures::PortOpen();
    m_bitRate = bitsPerSecond;
}

int TVaComm::SetModemLine(comm::ModemLine line, bool raised)
{
    return Active() ? m_line->SetModemLine(line, raised) : EBADF;
}

int TVaComm::DeviceQueueCount() const
{
    return Active() ? m_line->DeviceQueued() : 0;
}

void TVaComm::SetSystemPorts(comm::PortLister systemPorts)
{
    m_systemPorts = std::move(systemPorts);
}

QString TVaComm::DeviceDescription(int portNum) const
{
    return comm::ComPortTooltip(portNum, m_systemPorts);
}

QString TVaComm::HangUpMessage() const
{
    return comm::failures::HangUp(DeviceName()).message();
}

const comm::PortTarget& TVaComm::Locate()
{
    if (Active())
        throw comm::failures::PortOpen();
    comm::PortTarget found;
    found.name = DeviceName();
    found.target = m_devicePath.isEmpty() ? comm::ResolveComPort(m_portNum, m_systemPorts)
                                          : comm::CheckDevicePath(m_devicePath);
    // Named while the device is there: after a hang-up its by-id link may lead nowhere.
    found.lastingName = found.target.kind == comm::ComTarget::Kind::Device
                            ? comm::LastingName(found.name, found.target.devicePath)
                            : found.name;
    m_target = std::move(found);
    return m_target;
}

void TVaComm::Open()
{
    const comm::PortTarget& found = Locate();
    if (found.target.kind != comm::ComTarget::Kind::Device)
        throw found.target.OpenFailure(found.name);
    m_line = comm::OpenLine(found.name, found.target.devicePath, this,
                            {[this] { OnReadable(); }, [this] { OnWritable(); }}, m_bitRate);
    m_outQueue.clear();
    m_inBuffer.clear();
    m_burst.Reset();
    m_hungUp = false;
    m_lineFailing = false;
}

void TVaComm::Close()
{
    if (!Active())
        return;
    m_retryTimer->stop();
    m_gatherTimer->stop();
    m_outQueue.clear();
    m_line.reset();
    m_inBuffer = QByteArray();
    m_burst.Reset();
    m_hungUp = false;
    m_lineFailing = false;
    QThread::msleep(ClosePauseMs);
}

void TVaComm::PauseReading()
{
    if (Active())
        m_line->WatchReadable(false);
}

void TVaComm::RestReading()
{
    PauseReading();
    m_retryTimer->start();
}

bool TVaComm::Resting() const
{
    return m_retryTimer->isActive();
}

void TVaComm::RetryWatching()
{
    if (Active() && !m_hungUp) {
        m_burst.Resumed();
        m_line->WatchReadable(true);
    }
}

bool TVaComm::MarkHungUp()
{
    if (m_hungUp)
        return false;
    m_hungUp = true;
    m_retryTimer->stop();
    m_gatherTimer->stop();
    m_line->WatchReadable(false);
    m_line->WatchWritable(false);
    m_outQueue.clear();
    return true;
}

void TVaComm::ReportHangUp()
{
    // What came before the hang-up is notified first: the last reply before a pulled cable is
    // as real as any other.
    if (!MarkHungUp())
        return;
    if (!m_inBuffer.isEmpty() && !m_burst.Unread()) {
        Notify(int(m_inBuffer.size()));
        if (!Active())
            return; // closed by the listener
    }
    emit LineFailure(comm::failures::HangUp(DeviceName()));
}

void TVaComm::OnReadable()
{
    if (!Active() || m_hungUp)
        return;
    if (const qsizetype got = Gather(); got > 0)
        Gathered(got);
}

void TVaComm::OnGatherTimer()
{
    if (!Active() || m_hungUp)
        return;
    if (m_burst.Polling()) {
        if (const qsizetype got = Gather(); got > 0) {
            Gathered(got);
            return;
        }
        if (!Active() || m_hungUp || !m_burst.Polling())
            return; // a failure was dealt with
        if (m_inBuffer.isEmpty()) {
            // The stream read on after its notification has stopped: watch the line again.
            m_burst.Reset();
            if (!Resting())
                m_line->WatchReadable(true);
            return;
        }
    }
    if (m_inBuffer.isEmpty())
        return;
    if (m_burst.Due(SteadyNow()))
        Notify(int(m_inBuffer.size()));
    else
        ArmGatherTimer();
}

TVaComm::ReadOutcome TVaComm::ReadInto(QByteArray& into, qsizetype limit)
{
    while (into.size() < limit) {
        const qsizetype had = into.size();
        into.resize(limit);
        const LineResult read = m_line->Read(into.data() + had, limit - had);
        into.truncate(had + (read.is == LineResult::Is::Done ? read.count : 0));
        switch (read.is) {
        case LineResult::Is::Done:
            continue;
        case LineResult::Is::Empty:
            return {};
        case LineResult::Is::HungUp:
            return {true, 0};
        case LineResult::Is::Failed:
            return {false, read.error};
        }
    }
    return {};
}

qsizetype TVaComm::Gather()
{
    const LineResult waiting = m_line->Waiting();
    if (waiting.is == LineResult::Is::HungUp) {
        ReportHangUp();
        return 0;
    }
    if (waiting.is == LineResult::Is::Failed) {
        // The line rests; what was gathered is still notified once it has been quiet.
        m_burst.StopPolling();
        RestReading();
        if (!m_lineFailing) {
            m_lineFailing = true;
            emit LineFailure(comm::failures::Statistics(waiting.error));
        }
        return 0;
    }
    if (waiting.is == LineResult::Is::Empty)
        return 0;
    const qsizetype had = m_inBuffer.size();
    const qsizetype limit = std::min<qsizetype>(had + waiting.count, InQueueSize);
    if (limit <= had) {
        // Full and already notified (a listener that has not read): the device holds the rest.
        PauseReading();
        return 0;
    }
    const ReadOutcome outcome = ReadInto(m_inBuffer, limit);
    if (outcome.hungUp) {
        ReportHangUp();
        return 0;
    }
    if (outcome.error != 0 && m_inBuffer.size() == had) {
        // ReadText tries again and so reports the failure to whoever handles the notification;
        // once it has been reported, the line only rests between tries.
        m_gatherTimer->stop();
        m_burst.StopPolling();
        if (m_lineFailing) {
            RestReading();
        } else {
            PauseReading();
            Notify(int(m_inBuffer.size() + waiting.count));
        }
        return 0;
    }
    m_lineFailing = false;
    return m_inBuffer.size() - had;
}

void TVaComm::Gathered(qsizetype got)
{
    switch (m_burst.Arrived(SteadyNow(), got, m_inBuffer.size(), InQueueSize)) {
    case comm::BurstRule::Next::Notify:
        m_gatherTimer->stop();
        Notify(int(m_inBuffer.size()));
        return;
    case comm::BurstRule::Next::Poll:
        m_line->WatchReadable(false);
        m_gatherTimer->stop();
        break;
    case comm::BurstRule::Next::Wait:
        break;
    }
    // The timer is not restarted for every byte of a burst (a line at full speed brings one a
    // millisecond); when it fires early it is armed again for the rest.
    if (!m_gatherTimer->isActive())
        ArmGatherTimer();
}

void TVaComm::ArmGatherTimer()
{
    const comm::BurstRule::Moment now = SteadyNow();
    const qint64 leftNs = (m_burst.WakeAt(now) - now).count();
    m_gatherTimer->start(int(std::max<qint64>(1, (leftNs + 999999) / 1000000)));
}

void TVaComm::Notify(int count)
{
    m_burst.Notified();
    emit RxChar(count);
    // Still unread: wait for ReadText rather than be woken for the same bytes again and again.
    if (m_burst.Unread() && Active() && !m_hungUp)
        PauseReading();
}

QByteArray TVaComm::ReadText()
{
    if (!Active())
        return {};
    m_gatherTimer->stop();
    QByteArray text = std::exchange(m_inBuffer, QByteArray());
    if (m_hungUp)
        return text;
    // A stream goes on being read on the timer rather than woken for byte by byte again.
    if (m_burst.Read() && Resting())
        m_burst.Reset();
    if (m_burst.Polling())
        m_gatherTimer->start(comm::BurstRule::PollMs);
    else if (!Resting())
        m_line->WatchReadable(true);

    // The device's bytes behind the gathered ones, until it has no more or another buffer's
    // worth came: a line that never stops cannot keep the caller here.
    const ReadOutcome outcome = ReadInto(text, text.size() + InQueueSize);
    // Bytes in hand go first; the failure shows on the next try, when the line is watched
    // again (a hang-up then through LineFailure).
    if (outcome.hungUp && text.isEmpty()) {
        MarkHungUp();
        throw comm::failures::HangUp(DeviceName());
    }
    if (outcome.error != 0 && text.isEmpty()) {
        // A failure is thrown once; while the line keeps failing, reads come back empty and
        // the line is watched again only after a rest.
        m_burst.Reset();
        m_gatherTimer->stop();
        RestReading();
        if (m_lineFailing)
            return {};
        m_lineFailing = true;
        throw comm::failures::ReadError(outcome.error);
    }
    if (!text.isEmpty())
        m_lineFailing = false;
    return text;
}

bool TVaComm::SendQueued()
{
    while (!m_outQueue.isEmpty()) {
        const LineResult sent = m_line->Write(m_outQueue.constData(), m_outQueue.size());
        if (sent.is == LineResult::Is::Empty)
            break;
        if (sent.is != LineResult::Is::Done)
            return false;
        m_outQueue.remove(0, qsizetype(sent.count));
    }
    m_line->WatchWritable(!m_outQueue.isEmpty());
    return true;
}

void TVaComm::OnWritable()
{
    if (!Active() || m_hungUp)
        return;
    if (!SendQueued() && MarkHungUp())
        emit LineFailure(comm::failures::HangUp(DeviceName()));
}

void TVaComm::WriteText(const QByteArray& text)
{
    if (!Active())
        throw comm::failures::NotOpen(DeviceName());
    if (m_hungUp)
        throw comm::failures::HangUp(DeviceName());
    const auto hungUp = [this] {
        MarkHungUp();
        throw comm::failures::HangUp(DeviceName());
    };
    if (!SendQueued())
        hungUp();
    const auto fits = [&] { return m_outQueue.size() + text.size() <= OutQueueSize; };
    // A text longer than the whole queue can never fit; it fails without the wait.
    if (!fits() && text.size() <= OutQueueSize) {
        const QDeadlineTimer deadline(FullQueueWaitMs);
        while (!fits()) {
            const qint64 left = deadline.remainingTime();
            if (left <= 0 || !m_line->AwaitRoom(int(left)))
                break;
            if (!SendQueued())
                hungUp();
        }
    }
    if (!fits())
        throw comm::failures::QueueFull();
    m_outQueue.append(text);
    if (!SendQueued())
        hungUp();
}
