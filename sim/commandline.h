// SPDX-License-Identifier: MIT
// The command lines of glowtick-sim and the benchmarks, read one way: numbers from their options,
// and the usage error that ends the program ("<program>: <message>" on stderr, exit status 1).
// Header-only, Qt Core alone: any program of sim/ or bench/ may include it.
#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace sim
{

// Ends the program: "<program>: <message>" on stderr, exit status 1.
[[noreturn]] inline void Die(const char* program, const QString& message)
{
    std::fprintf(stderr, "%s: %s\n", program, qPrintable(message));
    std::exit(1);
}

// The values of a parser that has processed the command line, read as numbers.
class OptionReader
{
public:
    OptionReader(const char* program, const QCommandLineParser& parser)
        : m_program(program), m_parser(parser)
    {
    }

    // `option` as a whole number from `low` to `high`; anything else is a usage error,
    // "--<name> wants a number from <low> to <high>".
    qint64 Number(const QCommandLineOption& option, qint64 low, qint64 high) const
    {
        bool ok = false;
        const qint64 value = m_parser.value(option).toLongLong(&ok);
        if (!ok || value < low || value > high)
            Die(QStringLiteral("--%1 wants a number from %2 to %3")
                    .arg(option.names().constLast())
                    .arg(low)
                    .arg(high));
        return value;
    }

    // `option` as a whole number, raised to `low` when below it; text that is no number counts
    // as 0. Never a usage error: the benchmarks' counts have always been read so.
    int AtLeast(const QCommandLineOption& option, int low) const
    {
        return std::max(low, m_parser.value(option).toInt());
    }

    [[noreturn]] void Die(const QString& message) const { sim::Die(m_program, message); }

private:
    const char* m_program;
    const QCommandLineParser& m_parser;
};

} // namespace sim
