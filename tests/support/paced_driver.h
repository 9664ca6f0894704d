#pragma once

#include "fake_http_server.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringList>

// Runs a driver process against fakes that hold every request, so that the driver advances only as far as
// the test lets it: each life gets a few answers, one at a time, and is then killed. Where the kill lands
// depends on the answers given, never on how fast the machine is.
class PacedDriver
{
public:
    enum class KillPoint
    {
        AfterAnswer, //!< a moment after the last answer went out, while the driver works on it
        AtNextRequest, //!< once the driver waits for its next answer
    };
    enum class End
    {
        Killed,
        EndedByItself, //!< the exit status and code are the driver's own
        Stuck, //!< it did not start, or it neither asked nor ended for minutes
    };

    //! Holds every request the servers get from now on, but those to the `answeredAtOnce` paths (reads that
    //! change nothing, such as prices and balance).
    explicit PacedDriver(QList<FakeHttpServer*> servers, const QStringList& answeredAtOnce = {});

    //! A driver that prints this line has nothing left to do and waits to be killed.
    QByteArray idleLine;

    //! Starts the driver, gives it up to `answers` answers, kills it at `point` (after a pause of up to
    //! 20 ms at AfterAnswer) and waits for its end.
    End live(QProcess& driver, const QString& program, const QStringList& arguments, int answers, KillPoint point,
        QRandomGenerator& random);
    //! A random life: 0 to `maxAnswers` answers and either kill point.
    End randomLife(QProcess& driver, const QString& program, const QStringList& arguments, int maxAnswers,
        QRandomGenerator& random);
    //! Answers what is held and holds nothing any more, for a driver that is to finish the work.
    void releaseAll();
    int killed() const { return m_killed; }
    //! Whether the last life printed idleLine.
    bool lastLifeIdle() const { return !idleLine.isEmpty() && m_output.contains(idleLine + '\n'); }

private:
    int held() const;
    //! Waits until a request is held, the driver ended or said it is idle; false when none of them came.
    bool awaitRequestOrEnd(QProcess& driver);
    bool isIdle(QProcess& driver);

    QList<FakeHttpServer*> m_servers;
    QByteArray m_output;
    int m_killed = 0;
};
