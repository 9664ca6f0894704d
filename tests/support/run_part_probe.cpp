// A Qt Test program for tests/support/run-part-check: every function and row it runs appends its name to the
// file named by RUN_PART_PROBE_LOG, so that the check can compare what the parts ran with a whole run. Its tags
// are the kinds that a data-driven test may use.
#include <QFile>
#include <QTest>

class RunPartProbe : public QObject
{
    Q_OBJECT

private slots:
    void noData();
    void oddTags_data();
    void oddTags();
    void repeatedTag_data();
    void repeatedTag();
    void emptyTag_data();
    void emptyTag();
    void tagStartingWithAColon_data();
    void tagStartingWithAColon();
    void tagOverTwoLines_data();
    void tagOverTwoLines();
    void noRows_data();
    void noRows();

private:
    void ran(int row = 0);
};

// Notes the current function, with its row's number when it has data.
void RunPartProbe::ran(int row)
{
    QFile log(qEnvironmentVariable("RUN_PART_PROBE_LOG"));
    if (log.fileName().isEmpty())
        return;
    QVERIFY(log.open(QIODevice::Append));
    QByteArray line = QTest::currentTestFunction();
    if (row != 0)
        line += ' ' + QByteArray::number(row);
    log.write(line + '\n');
}

void RunPartProbe::noData()
{
    ran();
}

void RunPartProbe::oddTags_data()
{
    QTest::addColumn<int>("row");
    QTest::newRow("plain") << 1;
    QTest::newRow(" spaces around ") << 2;
    QTest::newRow("a:colon") << 3;
    QTest::newRow("a::double colon") << 4;
    QTest::newRow("中文 标签") << 5;
    QTest::newRow("quote \" ' $HOME `id` * ? [a] \\ ; |") << 6;
    QTest::newRow("-functions") << 7;
}

void RunPartProbe::oddTags()
{
    QFETCH(int, row);
    ran(row);
}

void RunPartProbe::repeatedTag_data()
{
    QTest::addColumn<int>("row");
    QTest::newRow("same") << 1;
    QTest::newRow("same") << 2;
    QTest::newRow("other") << 3;
}

void RunPartProbe::repeatedTag()
{
    QFETCH(int, row);
    ran(row);
}

void RunPartProbe::emptyTag_data()
{
    QTest::addColumn<int>("row");
    QTest::newRow("") << 1;
    QTest::newRow("named") << 2;
}

void RunPartProbe::emptyTag()
{
    QFETCH(int, row);
    ran(row);
}

void RunPartProbe::tagStartingWithAColon_data()
{
    QTest::addColumn<int>("row");
    QTest::newRow(":first") << 1;
    QTest::newRow("second") << 2;
}

void RunPartProbe::tagStartingWithAColon()
{
    QFETCH(int, row);
    ran(row);
}

void RunPartProbe::tagOverTwoLines_data()
{
    QTest::addColumn<int>("row");
    QTest::newRow("two\nlines") << 1;
    QTest::newRow("one line") << 2;
}

void RunPartProbe::tagOverTwoLines()
{
    QFETCH(int, row);
    ran(row);
}

void RunPartProbe::noRows_data()
{
    QTest::addColumn<int>("row");
}

// Qt Test runs a function whose table has no rows once, without data.
void RunPartProbe::noRows()
{
    ran();
}

QTEST_GUILESS_MAIN(RunPartProbe)
#include "run_part_probe.moc"
