#include "model/app_model.h"

#include "model/session_store.h"
#include "platform/detach.h"
#include "platform/file_io.h"
#include "platform/user_defaults.h"

#include <QFileInfo>
#include <QMediaPlayer>
#include <QPointer>
#include <QTimer>

using namespace Qt::StringLiterals;

// Each state gives its properties their initial values, reading the stored settings it owns.
AppModel::AppModel(AppEnvironment environment, QObject* parent)
    : ModelObject(parent)
    , SessionState(this, *environment.defaults, environment)
    , GenerationState(this, *environment.defaults, environment)
    , WritingState(this, *environment.defaults, environment)
    , KugouState(this, *environment.defaults, environment)
    , DailyState(this, *environment.defaults, environment)
    , CleanupState(this, *environment.defaults, environment)
    , logText(this)
    , m_env(std::move(environment))
    , m_lyricTemplatesCheckedAt(QDate(1, 1, 1), QTime(0, 0), Qt::UTC)
    , m_rankLoadEpoch(QUuid::createUuid())
{
    m_env.defaults->setLogger(this, [this](const QString& line) { appendLog(line); });

    // Every later assignment of the chosen template is remembered, whoever makes it.
    lyricTemplateID
        .observe(
            this, [this](const QString& id, const QString&) { m_env.defaults->setString(u"lyricTemplateID"_s, id); })
        .keepWhileReceiverLives();

    // Every change of the runs, whoever makes it, is taken into their index.
    dailyRuns
        .observe(this,
            [this](const QList<DailyMusicRun>& now, const QList<DailyMusicRun>& before) {
                m_dailyRunIndex.follow(now, before);
            })
        .keepWhileReceiverLives();

    // The runs file decodes on another thread while the records load.
    std::future<std::optional<QList<DailyMusicRun>>> runsFile = startDailyRunsLoad();
    loadGenerationRecords();
    loadDailyState(std::move(runsFile));
    migrateUsedTopics();
    m_dailyRunIndex.position(dailyRuns, QString()); // made now rather than at the first song's answer
    if (generationRecords->isEmpty() && !m_env.defaults->boolean(u"cacheCleanupPerformed"_s).value_or(false))
        importExistingAudioRecords();

    // The launch tasks change the model only after the constructor has returned, even when a store answers
    // at once.
    QTimer::singleShot(0, this, [this] {
        detach(restoreSessionAtLaunch(), u"读取已保存登录"_s);
        detach(loadKugouSessionAtLaunch(), u"读取酷狗登录信息"_s);
    });
    QTimer::singleShot(m_env.timing.loginGate, this, [this] { endLoginGateWait(); });
}

AppModel::~AppModel() = default;

void AppModel::detach(QCoro::Task<void> task, QString what)
{
    const QPointer<AppModel> alive(this);
    detachTask(std::move(task), std::move(what), [alive](const QString& line) {
        if (alive)
            alive->appendLog(line);
    });
}

QCoro::Task<void> AppModel::flushStores()
{
    co_await flushGenerationRecords();
    co_await flushDailyRuns();
    co_await m_env.defaults->flush();
}

void AppModel::keepUnreadableStore(const QString& path, bool& unreadable, const QString& what)
{
    if (!unreadable)
        return;
    // The file the load could not read holds the only copy of its history: keep it before replacing it.
    // No write has been requested before, so nothing races this rename.
    const QString aside = FileIO::moveAsideUnreadable(path);
    if (aside.isEmpty() && QFileInfo::exists(path))
        throw FileError(u"无法读取的%1无法另存，未覆盖：%2"_s.arg(what, path));
    unreadable = false;
    if (!aside.isEmpty())
        appendLog(u"⚠️ %1无法读取，已另存为 %2"_s.arg(what, QFileInfo(aside).fileName()));
}

void AppModel::endLoginGateWait()
{
    checkingSession = false;
}

// Adopts a saved token without prompting, unless a login, restore or logout came first.
QCoro::Task<void> AppModel::restoreSessionAtLaunch()
{
    const QPointer<AppModel> alive(this);
    try {
        // "" for every failure of the store, and for a locked keyring: the launch never prompts.
        const QString token = co_await SessionStore::load(m_env.secrets, SessionStore::Prompt::never);
        if (alive && m_shouldRestoreSession && !isAuthenticated && !token.isEmpty()) {
            apiKey = token;
            isAuthenticated = true;
        }
    } catch (const std::exception& e) {
        if (alive)
            appendLog(u"⚠️ 读取已保存登录失败：%1"_s.arg(QString::fromUtf8(e.what())));
    }
    if (alive)
        checkingSession = false;
}
