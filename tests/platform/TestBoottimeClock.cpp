#include "platform/BoottimeClock.h"

#include <QTest>

#include <memory>

using namespace std::chrono_literals;

// The real clock, on the real event loop. The waits are upper bounds only: no assertion
// depends on how fast the machine is.
class TestBoottimeClock : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void testFiresOnce_data()
    {
        QTest::addColumn<int>("milliseconds");
        QTest::newRow("zero") << 0;
        QTest::newRow("short") << 20;
    }

    void testFiresOnce()
    {
        QFETCH(int, milliseconds);
        BoottimeClock clock;
        int fired = 0;
        const auto timer = clock.start(std::chrono::milliseconds(milliseconds), [&] { ++fired; });
        QCOMPARE(fired, 0); // never from inside start
        QTRY_COMPARE(fired, 1);
        QTest::qWait(60);
        QCOMPARE(fired, 1);
    }

    void testDestroyedTimerNeverFires()
    {
        BoottimeClock clock;
        bool cancelledFired = false;
        bool laterFired = false;
        auto cancelled = clock.start(10ms, [&] { cancelledFired = true; });
        const auto later = clock.start(40ms, [&] { laterFired = true; });
        cancelled.reset();
        QTRY_VERIFY(laterFired);
        QVERIFY(!cancelledFired);
    }

    void testCallbackMayDestroyItsTimer()
    {
        BoottimeClock clock;
        std::unique_ptr<ContinuousClock::Timer> timer;
        bool fired = false;
        timer = clock.start(5ms, [&] {
            timer.reset();
            fired = true;
        });
        QTRY_VERIFY(fired);
        QVERIFY(!timer);
        QTest::qWait(20);
    }
};

QTEST_GUILESS_MAIN(TestBoottimeClock)
#include "TestBoottimeClock.moc"
