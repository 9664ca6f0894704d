// The real program on a virtual display against the fake service: log in through the form, see the
// balance, open the settings window, quit. Runs on a display of its own and a private Secret Service.

#include "accessibility_bus.h"
#include "fake_quorvel_service.h"
#include "platform/user_defaults.h"
#include "test_processes.h"
#include "xdotool_driver.h"

#include <QClipboard>
#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

class RealProgramTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void logInOpenSettingsAndQuit();
};

namespace {

const QString email = u"singer@example.test"_s;
const QString password = u"secret-pass"_s;

// Types `text` into the field that has the keyboard focus, replacing what it held, and copies it back. Keys
// sent before the form is on screen reach no field, so the copy tells whether the field has the text now.
bool typedIntoFocusedField(const QString& window, const QString& text)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    QSignalSpy copied(clipboard, &QClipboard::dataChanged);
    xdotool({u"windowfocus"_s, u"--sync"_s, window});
    xdotool({u"key"_s, u"ctrl+a"_s});
    xdotool({u"type"_s, u"--delay"_s, u"15"_s, text});
    xdotool({u"key"_s, u"ctrl+a"_s, u"ctrl+c"_s});
    // Read only once the copy's change of owner has reached this process: the program refuses a request
    // stamped before it took the clipboard.
    if (copied.isEmpty() && !copied.wait(5000))
        return false; // no field took the keys
    return clipboard->text() == text;
}

} // namespace

void RealProgramTest::logInOpenSettingsAndQuit()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under tests/support/with-display");
    FakeQuorvelService service;
    QVERIFY(service.listen());
    service.addAccount(email, password);
    service.balance = 123;

    // The program's own settings file, in the temporary HOME of the Secret Service wrapper.
    const QString defaultsFile = testDefaultsPath();
    QVERIFY(!defaultsFile.isEmpty());
    {
        UserDefaults defaults(defaultsFile);
        defaults.setString(u"serviceBaseURL"_s, service.origin().toString());
        defaults.setString(u"outputFolder"_s, QDir::tempPath() + u"/quorvel-real-program-out"_s);
    }

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(u"QT_QPA_PLATFORM"_s);
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    TestProcesses::endWithTest(program);
    program.start(QStringLiteral(STUDIO_BINARY), {});
    QVERIFY(program.waitForStarted());

    const QString main = windowNamed(u"Quorvel音乐 · 创作工作室"_s, 120000); // a slow start on a busy machine
    QVERIFY(!main.isEmpty());
    // No saved login: the form comes once the gate has read the empty store, with the e-mail field focused.
    QDeadlineTimer formLimit(120s);
    while (!typedIntoFocusedField(main, email)) {
        if (formLimit.hasExpired()) {
            QGuiApplication::primaryScreen()->grabWindow(0).save(QDir::tempPath() + u"/real-program-no-form.png"_s);
            QFAIL("the e-mail field never took the typed address");
        }
        QTest::qWait(100);
    }
    xdotool({u"key"_s, u"Tab"_s});
    xdotool({u"type"_s, u"--delay"_s, u"15"_s, password});
    xdotool({u"key"_s, u"Return"_s});

    QTRY_COMPARE_WITH_TIMEOUT(service.http().requestsTo(u"/v1/auth/login"_s).size(), 1, 15000);
    // The shell verifies the login when it comes on screen: that is the balance the header chip shows.
    QTRY_VERIFY_WITH_TIMEOUT(!service.http().requestsTo(u"/v1/balance"_s).isEmpty(), 15000);

    xdotool({u"windowfocus"_s, u"--sync"_s, main});
    xdotool({u"key"_s, u"ctrl+comma"_s});
    QVERIFY(!windowNamed(u"设置"_s, 60000).isEmpty());

    xdotool({u"windowfocus"_s, u"--sync"_s, main});
    xdotool({u"key"_s, u"ctrl+q"_s});
    QVERIFY(program.waitForFinished(15000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

QTEST_MAIN(RealProgramTest) // a GUI application: it reads the clipboard of the virtual display
#include "real_program_test.moc"
