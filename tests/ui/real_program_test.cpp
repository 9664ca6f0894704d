// The real program on a virtual display against the fake service: log in through the form, see the
// balance, open the settings window, quit. Runs inside xvfb-run and a private Secret Service.

#include "fake_quorvel_service.h"
#include "platform/user_defaults.h"
#include "xdotool_driver.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace Qt::StringLiterals;

class RealProgramTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void logInOpenSettingsAndQuit();
};

namespace {

const QString email = u"singer@example.test"_s;
const QString password = u"secret-pass"_s;

} // namespace

void RealProgramTest::logInOpenSettingsAndQuit()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under xvfb-run");
    FakeQuorvelService service;
    QVERIFY(service.listen());
    service.addAccount(email, password);
    service.balance = 123;

    // The program's own settings file, in the temporary HOME of the Secret Service wrapper.
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    QVERIFY(config.startsWith(QDir::tempPath()) || config.contains(u"/tmp"_s));
    {
        UserDefaults defaults(config + u"/com.quorvel.music/defaults.json"_s);
        defaults.setString(u"serviceBaseURL"_s, service.origin().toString());
        defaults.setString(u"outputFolder"_s, QDir::tempPath() + u"/quorvel-real-program-out"_s);
    }

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(u"QT_QPA_PLATFORM"_s);
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(STUDIO_BINARY), {});
    QVERIFY(program.waitForStarted());

    const QString main = windowNamed(u"Quorvel音乐 · 创作工作室"_s);
    QVERIFY(!main.isEmpty());
    // No saved login: the form comes once the gate has read the empty store.
    QTest::qWait(2000); // a loaded machine shows the form later
    xdotool({u"windowfocus"_s, u"--sync"_s, main});
    xdotool({u"type"_s, u"--delay"_s, u"15"_s, email});
    xdotool({u"key"_s, u"Tab"_s});
    xdotool({u"type"_s, u"--delay"_s, u"15"_s, password});
    xdotool({u"key"_s, u"Return"_s});

    QTRY_COMPARE_WITH_TIMEOUT(service.http().requestsTo(u"/v1/auth/login"_s).size(), 1, 15000);
    // The shell verifies the login when it comes on screen: that is the balance the header chip shows.
    QTRY_VERIFY_WITH_TIMEOUT(!service.http().requestsTo(u"/v1/balance"_s).isEmpty(), 15000);

    xdotool({u"windowfocus"_s, u"--sync"_s, main});
    xdotool({u"key"_s, u"ctrl+comma"_s});
    QVERIFY(!windowNamed(u"设置"_s).isEmpty());

    xdotool({u"windowfocus"_s, u"--sync"_s, main});
    xdotool({u"key"_s, u"ctrl+q"_s});
    QVERIFY(program.waitForFinished(15000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

QTEST_GUILESS_MAIN(RealProgramTest)
#include "real_program_test.moc"
