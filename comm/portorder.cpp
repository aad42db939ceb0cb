// SPDX-License-Identifier: MIT
#include "comm/portorder.h"

#include <algorithm>

namespace comm
{

bool NaturalLess(const QString& a, const QString& b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    // Both names are walked together: digit runs are compared as whole numbers, other characters
    // one by one.
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype endA = i;
            while (endA < a.size() && a[endA].isDigit())
                ++endA;
            qsizetype endB = j;
            while (endB < b.size() && b[endB].isDigit())
                ++endB;
            // Compare values without converting, so any length of digits works.
            qsizetype startA = i;
            // Stops before the last digit, so "000" becomes "0" and not an empty run.
            while (startA + 1 < endA && a[startA] == u'0')
                ++startA;
            qsizetype startB = j;
            while (startB + 1 < endB && b[startB] == u'0')
                ++startB;
            const QStringView digitsA = QStringView(a).mid(startA, endA - startA);
            const QStringView digitsB = QStringView(b).mid(startB, endB - startB);
            // Without leading zeros the longer run is the larger number: "10" comes after "2".
            if (digitsA.size() != digitsB.size())
                return digitsA.size() < digitsB.size();
            if (const int c = digitsA.compare(digitsB); c != 0)
                return c < 0;
            // Equal values can differ in length, as "007" and "7" do, so each index moves to its
            // own end.
            i = endA;
            j = endB;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    if ((a.size() - i) != (b.size() - j))
        return (a.size() - i) < (b.size() - j);
    // Reached by names equal in value, such as "tty01" and "tty1"; plain comparison puts "tty01"
    // first, so different names never tie.
    return a < b;
}

QList<SystemPort> OrderComPorts(QList<SystemPort> ports, const QStringList& consoleNames)
{
    ports.removeIf([&](const SystemPort& port) {
        // The last part of the path, "ttyS0" for "/dev/ttyS0", catches a console whose port name
        // differs from it.
        const QString node = port.systemLocation.section(u'/', -1);
        return consoleNames.contains(port.name) || consoleNames.contains(node);
    });
    std::stable_sort(ports.begin(), ports.end(), [](const SystemPort& a, const SystemPort& b) {
        if (a.usbAdapter != b.usbAdapter)
            return a.usbAdapter;
        return NaturalLess(a.name, b.name);
    });
    return ports;
}

} // namespace comm
