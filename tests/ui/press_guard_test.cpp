#include "ui/shell/press_guard.h"

#include "widget_input.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStyleHints>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

//! "开始" and "停止" take each other's place when pressed, as a batch's start and stop do; "其他" stands beside.
struct SwapPair
{
    QWidget host;
    QPushButton* start = new QPushButton(u"开始"_s, &host);
    QPushButton* stop = new QPushButton(u"停止"_s, &host);
    QPushButton* other = new QPushButton(u"其他"_s, &host);
    int starts = 0;
    int stops = 0;
    int others = 0;

    SwapPair()
    {
        auto* layout = new QHBoxLayout(&host);
        for (QPushButton* button : {start, stop, other}) {
            button->setFixedSize(120, 32);
            layout->addWidget(button);
        }
        layout->addStretch(1);
        stop->hide();
        QObject::connect(start, &QPushButton::clicked, &host, [this] {
            ++starts;
            start->hide();
            stop->show();
        });
        QObject::connect(stop, &QPushButton::clicked, &host, [this] {
            ++stops;
            stop->hide();
            start->show();
        });
        QObject::connect(other, &QPushButton::clicked, &host, [this] { ++others; });
        PressGuard::guard({start, stop, other});
        host.resize(500, 60);
        host.show();
    }
    //! The middle of the place both buttons take.
    QPoint place() const { return start->geometry().center(); }
};

int doubleClickInterval()
{
    return QGuiApplication::styleHints()->mouseDoubleClickInterval();
}

} // namespace

class PressGuardTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void secondClickInThePlace_data();
    void secondClickInThePlace();
    void keyboardIsNotHeldBack();
    void aControlAlreadyShownTakesAQuickClick();
    void aClickOnAnUnguardedControlCounts();
};

void PressGuardTest::secondClickInThePlace_data()
{
    QTest::addColumn<bool>("fromStop"); // the pair starts on "停止"
    QTest::addColumn<int>("gap"); // ms of event time from the first click's release to the second press
    QTest::addColumn<bool>("lands");

    const int interval = doubleClickInterval();
    QTest::newRow("start, then a double-click's second click") << false << 120 << false;
    QTest::newRow("start, then a click at the interval's last moment") << false << interval - 1 << false;
    QTest::newRow("start, then a click once the interval has passed") << false << interval << true;
    QTest::newRow("stop, then a double-click's second click") << true << 120 << false;
    QTest::newRow("stop, then a click once the interval has passed") << true << interval << true;
}

// The first click swaps the pair; the second, at the same point, reaches the control now there only once
// the double-click interval since the first has passed.
void PressGuardTest::secondClickInThePlace()
{
    QFETCH(bool, fromStop);
    QFETCH(int, gap);
    QFETCH(bool, lands);
    SwapPair pair;
    QVERIFY(QTest::qWaitForWindowExposed(&pair.host));
    if (fromStop) {
        clickInWindow(pair.host, pair.place(), 1000);
        QCOMPARE(pair.starts, 1);
        QVERIFY(pair.stop->isVisible());
    }
    QPushButton* first = fromStop ? pair.stop : pair.start;
    QPushButton* second = fromStop ? pair.start : pair.stop;
    int& firstCount = fromStop ? pair.stops : pair.starts;
    int& secondCount = fromStop ? pair.starts : pair.stops;
    const int firstBefore = firstCount;
    const int secondBefore = secondCount;

    clickInWindow(pair.host, pair.place(), 1000);
    QCOMPARE(firstCount, firstBefore + 1);
    QVERIFY(second->isVisible() && !first->isVisible());
    QCOMPARE(pair.host.childAt(pair.place()), second); // the second click's target is under the pointer
    clickInWindow(pair.host, pair.place(), gap);
    QCOMPARE(secondCount, secondBefore + (lands ? 1 : 0));
    QCOMPARE(firstCount, firstBefore + 1);
    QCOMPARE(second->isVisible(), !lands);
    QVERIFY(!second->isDown()); // a held-back press leaves nothing half pressed
}

void PressGuardTest::keyboardIsNotHeldBack()
{
    SwapPair pair;
    QVERIFY(QTest::qWaitForWindowExposed(&pair.host));
    clickInWindow(pair.host, pair.place(), 1000);
    QCOMPARE(pair.starts, 1);
    pair.stop->setFocus();
    QTest::keyClick(pair.stop, Qt::Key_Space);
    QCOMPARE(pair.stops, 1);
}

// Only a control that the click brought is held back: one that was showing already takes a quick click.
void PressGuardTest::aControlAlreadyShownTakesAQuickClick()
{
    SwapPair pair;
    QVERIFY(QTest::qWaitForWindowExposed(&pair.host));
    clickInWindow(pair.host, pair.place(), 1000);
    clickInWindow(pair.host, pair.other->geometry().center(), 120);
    QCOMPARE(pair.starts, 1);
    QCOMPARE(pair.others, 1);
}

// A sheet's button that closes it is not guarded itself; what its click brings under the pointer is held back
// all the same.
void PressGuardTest::aClickOnAnUnguardedControlCounts()
{
    QWidget host;
    auto* layout = new QHBoxLayout(&host);
    auto* plain = new QPushButton(u"保存并立即执行"_s, &host);
    auto* guarded = new QPushButton(u"跳过本批"_s, &host);
    int skips = 0;
    for (QPushButton* button : {plain, guarded}) {
        button->setFixedSize(120, 32);
        layout->addWidget(button);
    }
    layout->addStretch(1);
    guarded->hide();
    QObject::connect(plain, &QPushButton::clicked, &host, [&] {
        plain->hide();
        guarded->show();
    });
    QObject::connect(guarded, &QPushButton::clicked, &host, [&] { ++skips; });
    PressGuard::guard({guarded});
    host.resize(400, 60);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    const QPoint place = plain->geometry().center();

    clickInWindow(host, place, 1000);
    QCOMPARE(host.childAt(place), guarded);
    clickInWindow(host, place, 120);
    QCOMPARE(skips, 0);
    clickInWindow(host, place, 1000);
    QCOMPARE(skips, 1);
}

QTEST_MAIN(PressGuardTest)
#include "press_guard_test.moc"
