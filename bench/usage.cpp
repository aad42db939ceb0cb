// SPDX-License-Identifier: MIT
#include "bench/usage.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace bench
{

namespace
{

QByteArray ReadProcFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The number after "<key>:" in a "key: value" file such as /proc/self/status; -1 when absent.
long long Field(const QByteArray& text, const QByteArray& key)
{
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith(key + ':')) {
            QByteArray value = line.mid(key.size() + 1).trimmed();
            if (const qsizetype space = value.indexOf(' '); space >= 0)
                value.truncate(space);
            bool ok = false;
            const long long number = value.toLongLong(&ok);
            return ok ? number : -1;
        }
    }
    return -1;
}

} // namespace

double OwnCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long OwnWakeUps()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
}

double ProcessCpuSeconds(pid_t pid)
{
    const QByteArray text = ReadProcFile(QStringLiteral("/proc/%1/stat").arg(pid));
    // The command name in parentheses may hold spaces; the fields that follow are plain.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return -1;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    // After the name: state is field 3 of the file, utime field 14 and stime field 15.
    if (fields.size() < 13)
        return -1;
    const double ticks = double(::sysconf(_SC_CLK_TCK));
    return (fields.at(11).toDouble() + fields.at(12).toDouble()) / ticks;
}

Memory OwnMemory()
{
    const QByteArray text = ReadProcFile(QStringLiteral("/proc/self/status"));
    return {long(Field(text, "VmRSS")), long(Field(text, "VmHWM"))};
}

double ThreadCpuMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

} // namespace bench
