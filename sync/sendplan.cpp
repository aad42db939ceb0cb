// SPDX-License-Identifier: MIT
#include "sync/sendplan.h"

#include "clock/messages.h"
#include "comm/linetime.h"

namespace companion
{

namespace
{

Nanoseconds SendMoment(qint64 second, const QByteArray& command)
{
    return std::chrono::seconds(second) - comm::LineTime(command.size());
}

} // namespace

QByteArray SyncCommandAt(const RegionalSettings& settings, qint64 second)
{
    const QDateTime local = QDateTime::fromSecsSinceEpoch(second);
    return MakeSyncCommand(TimeText(settings, local.time()), DateText(settings, local.date()));
}

SyncPlan PlanSync(Nanoseconds now, qsizetype queued, Nanoseconds lead,
                  const std::function<QByteArray(qint64)>& commandAt)
{
    const Nanoseconds earliest = std::max(now + lead, now + comm::LineTime(queued));
    for (qint64 second = SecondOf(now);;) {
        ++second;
        SyncPlan plan;
        plan.second = second;
        plan.command = commandAt(second);
        plan.sendAt = SendMoment(second, plan.command);
        if (plan.sendAt >= earliest)
            return plan;
    }
}

SyncPlan LatePlan(Nanoseconds now, qsizetype queued,
                  const std::function<QByteArray(qint64)>& commandAt)
{
    // Ours can start once the queued bytes have left.
    const Nanoseconds start = now + comm::LineTime(queued);
    // The command for the second after `start`'s leaves in time for none; the latest whose
    // moment has come is one or two seconds before it (a longer command leaves earlier).
    for (qint64 second = SecondOf(start) + 1;; --second) {
        SyncPlan plan;
        plan.second = second;
        plan.command = commandAt(second);
        plan.sendAt = SendMoment(second, plan.command);
        if (plan.sendAt <= start)
            return plan;
    }
}

} // namespace companion
