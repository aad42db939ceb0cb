// SPDX-License-Identifier: MIT
// docs/protocol.md for clock builders: its table of sync commands is made here, by the clock/
// code itself from two frozen moments in seven regions, so the page cannot drift from what the
// program sends. The test prints the rows it expects (paste them into the page when the code
// changes on purpose) and fails unless the page's table holds exactly those rows, in that order.
#include "clock/messages.h"
#include "clock/regional.h"

#include <QFile>
#include <QLocale>
#include <QTest>

namespace
{

const char* const TableStart = "<!-- sync table: tests/tst_protocol_doc.cpp makes these rows -->";
const char* const TableEnd = "<!-- end of sync table -->";

QByteArray Code(const QByteArray& text)
{
    return "`" + text + "`";
}

// One row: region, time text, date text, the sync command and its length in bytes.
QByteArray Row(const char* region, const QDateTime& moment)
{
    const RegionalSettings settings = RegionalSettingsFrom(QLocale(QLatin1String(region)));
    const QByteArray time = TimeText(settings, moment.time());
    const QByteArray date = DateText(settings, moment.date());
    const QByteArray sync = MakeSyncCommand(time, date);
    return "| " + QByteArray(region) + " | " + Code(time) + " | " + Code(date) + " | " +
           Code(sync) + " | " + QByteArray::number(sync.size()) + " |";
}

QList<QByteArray> ExpectedRows()
{
    // A morning with a one-digit day and month, and an evening with two-digit ones: together
    // they show the 12-hour clock, the leading zeros and both marker texts.
    const QList<QDateTime> moments{
        QDateTime(QDate(2026, 3, 7), QTime(8, 5, 9)),
        QDateTime(QDate(2026, 12, 16), QTime(20, 45, 30)),
    };
    QList<QByteArray> rows;
    for (const char* region : {"C", "en_US", "hi_IN", "de_DE", "en_GB", "fr_FR", "ja_JP"})
        for (const QDateTime& moment : moments)
            rows.append(Row(region, moment));
    return rows;
}

} // namespace

class TestProtocolDoc : public QObject
{
    Q_OBJECT

private slots:
    void syncTableIsWhatTheProgramSends();
};

void TestProtocolDoc::syncTableIsWhatTheProgramSends()
{
    const QList<QByteArray> expected = ExpectedRows();
    qInfo().noquote() << "The sync table of docs/protocol.md:";
    for (const QByteArray& row : expected)
        qInfo().noquote() << QString::fromUtf8(row);

    QFile page(QStringLiteral(GLOWTICK_SOURCE_DIR "/docs/protocol.md"));
    QVERIFY2(page.open(QIODevice::ReadOnly), qPrintable(page.errorString()));
    const QList<QByteArray> lines = page.readAll().split('\n');
    const qsizetype start = lines.indexOf(TableStart);
    const qsizetype end = lines.indexOf(TableEnd);
    QVERIFY2(start >= 0 && end > start, "docs/protocol.md has no marked sync table");
    QList<QByteArray> rows;
    for (qsizetype i = start + 1; i < end; ++i) {
        // The table's head and its rule are not rows.
        if (lines[i].startsWith("| Region") || lines[i].startsWith("|--") || lines[i].isEmpty())
            continue;
        rows.append(lines[i]);
    }
    QCOMPARE(rows, expected);
}

QTEST_GUILESS_MAIN(TestProtocolDoc)

#include "tst_protocol_doc.moc"
