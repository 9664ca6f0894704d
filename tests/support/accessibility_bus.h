#pragma once

#include "platform/user_defaults.h"
#include "test_processes.h"
#include "xdotool_driver.h"

#include <QDir>
#include <QStandardPaths>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QList>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QString>
#include <QTest>
#include <QUrl>

#include <functional>
#include <optional>

//! One accessible object: the bus name of its application and its object path.
struct AccessibleRef
{
    QString service;
    QDBusObjectPath path;
};
Q_DECLARE_METATYPE(AccessibleRef)

inline QDBusArgument& operator<<(QDBusArgument& argument, const AccessibleRef& ref)
{
    argument.beginStructure();
    argument << ref.service << ref.path;
    argument.endStructure();
    return argument;
}

inline const QDBusArgument& operator>>(const QDBusArgument& argument, AccessibleRef& ref)
{
    argument.beginStructure();
    argument >> ref.service >> ref.path;
    argument.endStructure();
    return argument;
}

namespace AccessibilityDetail {
using namespace Qt::StringLiterals;
inline const QString accessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");
inline constexpr int stateFocused = 12; // bits of the AT-SPI state set
inline constexpr int stateShowing = 25;

//! The program's widgets as the accessibility bus shows them.
class AccessibilityBus
{
public:
    bool connect()
    {
        qDBusRegisterMetaType<AccessibleRef>();
        qDBusRegisterMetaType<QList<AccessibleRef>>();
        QDBusInterface launcher(u"org.a11y.Bus"_s, u"/org/a11y/bus"_s, u"org.a11y.Bus"_s);
        const QDBusReply<QString> address = launcher.call(u"GetAddress"_s);
        if (!address.isValid())
            return false;
        m_bus = QDBusConnection::connectToBus(address.value(), u"a11y"_s);
        return m_bus.isConnected();
    }

    //! The first showing object with this name (and role name, when given), searched breadth first.
    std::optional<AccessibleRef> find(const QString& name, const QString& role = {})
    {
        std::optional<AccessibleRef> found;
        visitShowing([&](const AccessibleRef& ref) {
            if (matches(ref, name, role))
                found = ref;
            return !found;
        });
        return found;
    }

    //! Every showing object with this name (and role name, when given), breadth first.
    QList<AccessibleRef> findAll(const QString& name, const QString& role = {})
    {
        QList<AccessibleRef> found;
        visitShowing([&](const AccessibleRef& ref) {
            if (matches(ref, name, role))
                found.append(ref);
            return true;
        });
        return found;
    }

    //! The name of the first showing object whose name matches the pattern (and role name, when given).
    QString findMatching(const QRegularExpression& pattern, const QString& role = {})
    {
        QString found;
        visitShowing([&](const AccessibleRef& ref) {
            const QString name = property(ref, u"Name"_s);
            if (pattern.match(name).hasMatch() && (role.isEmpty() || roleName(ref) == role))
                found = name;
            return found.isEmpty();
        });
        return found;
    }

    //! Where the object lies, as the program reports it. Without a window manager a window's own place may be
    //! reported wrongly, so only offsets between objects of one window are to be trusted.
    std::optional<QRect> extents(const AccessibleRef& ref)
    {
        QDBusInterface component(ref.service, ref.path.path(), u"org.a11y.atspi.Component"_s, m_bus);
        const QDBusMessage reply = component.call(u"GetExtents"_s, quint32(0));
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return std::nullopt;
        int x = 0, y = 0, width = 0, height = 0;
        const QDBusArgument box = reply.arguments().first().value<QDBusArgument>();
        box.beginStructure();
        box >> x >> y >> width >> height;
        box.endStructure();
        return QRect(x, y, width, height);
    }

    //! Waits until an object with this name shows.
    std::optional<AccessibleRef> await(const QString& name, const QString& role = {}, int timeoutMs = 30000)
    {
        std::optional<AccessibleRef> found;
        if (!QTest::qWaitFor([&] { return (found = find(name, role)).has_value(); }, timeoutMs))
            return std::nullopt;
        return found;
    }

    //! Focuses the button and presses the space bar on it: the toggle action of a checkable button
    //! would only flip its state, where a key press clicks it as the operator does.
    bool press(const AccessibleRef& ref)
    {
        if (!focus(ref) || !QTest::qWaitFor([&] { return hasState(ref, stateFocused); }, 10000))
            return false;
        xdotool({u"key"_s, u"space"_s});
        return true;
    }

    //! The object's first action: a combo box opens its list.
    bool act(const AccessibleRef& ref)
    {
        QDBusInterface action(ref.service, ref.path.path(), u"org.a11y.atspi.Action"_s, m_bus);
        const QDBusReply<bool> done = action.call(u"DoAction"_s, 0);
        return done.isValid() && done.value();
    }

    bool focus(const AccessibleRef& ref)
    {
        QDBusInterface component(ref.service, ref.path.path(), u"org.a11y.atspi.Component"_s, m_bus);
        const QDBusReply<bool> done = component.call(u"GrabFocus"_s);
        return done.isValid() && done.value();
    }

    //! The text the object holds (an input field's content).
    QString text(const AccessibleRef& ref)
    {
        QDBusInterface text(ref.service, ref.path.path(), u"org.a11y.atspi.Text"_s, m_bus);
        const QDBusReply<QString> reply = text.call(u"GetText"_s, 0, -1);
        return reply.isValid() ? reply.value() : QString();
    }

    bool focused(const AccessibleRef& ref) { return hasState(ref, stateFocused); }

    //! One number of an object that has a value ("CurrentValue", "MaximumValue"): a scroll bar's position.
    std::optional<double> number(const AccessibleRef& ref, const QString& which)
    {
        QDBusInterface properties(ref.service, ref.path.path(), u"org.freedesktop.DBus.Properties"_s, m_bus);
        const QDBusReply<QDBusVariant> reply = properties.call(u"Get"_s, valueInterface, which);
        if (!reply.isValid())
            return std::nullopt;
        return reply.value().variant().toDouble();
    }

    //! Sets the object's value as assistive tools do: a scroll bar scrolls its area.
    bool setNumber(const AccessibleRef& ref, double value)
    {
        QDBusInterface properties(ref.service, ref.path.path(), u"org.freedesktop.DBus.Properties"_s, m_bus);
        const QDBusMessage reply
            = properties.call(u"Set"_s, valueInterface, u"CurrentValue"_s, QVariant::fromValue(QDBusVariant(value)));
        return reply.type() == QDBusMessage::ReplyMessage;
    }

    //! Replaces the field's text as assistive tools do (a screen reader's edit, dictation): no keys, so nothing a busy
    //! display could drop or garble.
    bool setText(const AccessibleRef& ref, const QString& value)
    {
        QDBusInterface editable(ref.service, ref.path.path(), u"org.a11y.atspi.EditableText"_s, m_bus);
        const QDBusReply<bool> done = editable.call(u"SetTextContents"_s, value);
        return done.isValid() && done.value();
    }

private:
    static inline const QString valueInterface = QStringLiteral("org.a11y.atspi.Value");

    //! Calls `visit` on every showing object, breadth first, until it answers false.
    void visitShowing(const std::function<bool(const AccessibleRef&)>& visit)
    {
        QList<AccessibleRef> queue
            = children({u"org.a11y.atspi.Registry"_s, QDBusObjectPath(u"/org/a11y/atspi/accessible/root"_s)});
        while (!queue.isEmpty()) {
            const AccessibleRef ref = queue.takeFirst();
            if (!showing(ref))
                continue;
            if (!visit(ref))
                return;
            queue.append(children(ref));
        }
    }

    bool matches(const AccessibleRef& ref, const QString& name, const QString& role)
    {
        return property(ref, u"Name"_s) == name && (role.isEmpty() || roleName(ref) == role);
    }

    QList<AccessibleRef> children(const AccessibleRef& ref)
    {
        QDBusInterface object(ref.service, ref.path.path(), accessibleInterface, m_bus);
        const QDBusReply<QList<AccessibleRef>> reply = object.call(u"GetChildren"_s);
        return reply.isValid() ? reply.value() : QList<AccessibleRef> {};
    }

    QString property(const AccessibleRef& ref, const QString& key)
    {
        QDBusInterface properties(ref.service, ref.path.path(), u"org.freedesktop.DBus.Properties"_s, m_bus);
        const QDBusReply<QDBusVariant> reply = properties.call(u"Get"_s, accessibleInterface, key);
        return reply.isValid() ? reply.value().variant().toString() : QString();
    }

    QString roleName(const AccessibleRef& ref)
    {
        QDBusInterface object(ref.service, ref.path.path(), accessibleInterface, m_bus);
        const QDBusReply<QString> reply = object.call(u"GetRoleName"_s);
        return reply.isValid() ? reply.value() : QString();
    }

    bool showing(const AccessibleRef& ref)
    {
        // The registry and applications answer without a state set: keep looking inside them.
        return ref.service == u"org.a11y.atspi.Registry"_s || hasState(ref, stateShowing, true);
    }

    bool hasState(const AccessibleRef& ref, int state, bool withoutStates = false)
    {
        QDBusInterface object(ref.service, ref.path.path(), accessibleInterface, m_bus);
        const QDBusMessage reply = object.call(u"GetState"_s);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return withoutStates;
        QList<uint> bits;
        reply.arguments().first().value<QDBusArgument>() >> bits;
        return bits.size() == 2 && (bits.at(state / 32) & (1u << (state % 32)));
    }

    QDBusConnection m_bus {u"none"_s};
};

} // namespace AccessibilityDetail

using AccessibilityDetail::AccessibilityBus;

//! Ends the program when the test leaves before it quit (a failed check): terminated, killed after 15 s.
inline auto endedOnLeaving(QProcess& program)
{
    return qScopeGuard([&program] {
        if (program.state() == QProcess::NotRunning)
            return;
        program.terminate();
        if (!program.waitForFinished(15000))
            program.kill();
    });
}

//! Starts the real program with its accessibility bridge on and the test's display, its output forwarded.
inline void startWithAccessibility(QProcess& program, const QString& binary)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    TestProcesses::endWithTest(program);
    program.start(binary, {});
}

//! The program's settings file in the test's own config folder; empty unless that folder lies below the temporary
//! folder, so that a test never writes the user's settings.
inline QString testDefaultsPath()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (!config.startsWith(QDir::tempPath()) && !config.contains(QStringLiteral("/tmp")))
        return {};
    return config + QStringLiteral("/com.quorvel.music/defaults.json");
}

//! The program's settings for a check: the service at `serviceOrigin`, the output folder, and what `more` adds;
//! false without a test settings file.
inline bool storeServiceSettings(
    const QUrl& serviceOrigin, const QString& outputFolder, const std::function<void(UserDefaults&)>& more = {})
{
    const QString defaultsFile = testDefaultsPath();
    if (defaultsFile.isEmpty())
        return false;
    UserDefaults defaults(defaultsFile);
    defaults.setString(QStringLiteral("serviceBaseURL"), serviceOrigin.toString());
    defaults.setString(QStringLiteral("outputFolder"), outputFolder);
    if (more)
        more(defaults);
    return true;
}

//! The real program, started with accessibility on; stopped, and killed after a grace, when the test ends.
struct StudioProgram
{
    QProcess process;
    //! `workingDirectory`: where the program's file panels open, so that Return there chooses that folder.
    explicit StudioProgram(const QString& binary, const QString& workingDirectory = {})
    {
        process.setWorkingDirectory(workingDirectory);
        startWithAccessibility(process, binary);
    }
    ~StudioProgram()
    {
        process.terminate();
        if (!process.waitForFinished(15000))
            process.kill();
    }
    Q_DISABLE_COPY_MOVE(StudioProgram)
};

//! Empties the field and types `text` into it as the operator does, a line at a time; true once the field holds
//! it. A busy display can drop the focus or a key between the calls: a try that ends short is typed again, each
//! judged by what the field holds. A password field keeps its text from the bus: it is typed once it has the focus.
inline bool typeIntoField(AccessibilityBus& bus, const AccessibleRef& field, const QString& window, const QString& text,
    bool secret = false)
{
    const auto holds = [&] { return bus.text(field) == text; };
    for (int attempt = 0; attempt < 5; ++attempt) {
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
        if (!bus.focus(field) || !QTest::qWaitFor([&] { return bus.focused(field); }, 30000))
            continue;
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a"), QStringLiteral("BackSpace")});
        if (!secret && !QTest::qWaitFor([&] { return bus.text(field).isEmpty() || !bus.focused(field); }, 30000))
            continue;
        // xdotool types a newline as nothing: each line goes in on its own, Return between them.
        const QStringList lines = text.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0)
                xdotool({QStringLiteral("key"), QStringLiteral("Return")});
            if (!lines.at(i).isEmpty())
                xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("15"), lines.at(i)});
        }
        if (secret || (QTest::qWaitFor([&] { return holds() || !bus.focused(field); }, 30000) && holds()))
            return true;
    }
    return false;
}

//! Waits for the main window and fills the login form, which may hold the last e-mail already, then Return.
//! The main window's id, or "" when it never showed or the form could not be filled.
inline QString logInThroughForm(AccessibilityBus& bus, const QString& email, const QString& password)
{
    // Limits that only end a hang: a sanitized start beside a full suite can take minutes.
    const QString main = windowNamed(QStringLiteral("Quorvel音乐 · 创作工作室"), 600000);
    if (main.isEmpty())
        return {};
    const std::optional<AccessibleRef> emailField = bus.await(QStringLiteral("邮箱账号"), {}, 600000);
    const std::optional<AccessibleRef> passwordField = bus.await(QStringLiteral("登录密码"), {}, 120000);
    if (!emailField || !passwordField || !typeIntoField(bus, *emailField, main, email)
        || !typeIntoField(bus, *passwordField, main, password, true))
        return {};
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    return main;
}

//! After a press on "播放": what the running program answers, "暂停" while a player plays, or the text that
//! says why none can (no audio output on this display, as under CI); empty when the program ended or said
//! nothing within the time.
inline QString awaitPlaybackAnswer(AccessibilityBus& bus, const QProcess& program)
{
    const QStringList answers {QStringLiteral("暂停"), QStringLiteral("没有可用的音频输出设备"),
        QStringLiteral("无法播放音频：系统缺少媒体播放组件"), QStringLiteral("无法解码这段音频，系统缺少对应的解码组件")};
    QString answer;
    (void)QTest::qWaitFor(
        [&] {
            if (program.state() != QProcess::Running)
                return true;
            for (const QString& text : answers) {
                if (bus.find(text)) {
                    answer = text;
                    return true;
                }
            }
            return false;
        },
        30000);
    return program.state() == QProcess::Running ? answer : QString();
}

//! Quits through the menu's shortcut, as the operator does, so the settings are written before the end; true
//! when the program ended normally.
inline bool quitThroughMenu(QProcess& program)
{
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), windowNamed(QStringLiteral("Quorvel音乐 · 创作工作室"))});
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+q")});
    return program.waitForFinished(30000) && program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0;
}
