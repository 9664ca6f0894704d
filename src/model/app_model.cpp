#include "model/app_model.h"

#include "kugou/kugou_session.h"
#include "model/session_store.h"
#include "platform/user_defaults.h"

#include <QDir>
#include <QJsonDocument>
#include <QMediaPlayer>
#include <QPointer>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

// Settings read at construction: anything absent or of another kind gives the default, silently.

QString storedString(const UserDefaults& defaults, const QString& key, const QString& fallback)
{
    return defaults.string(key).value_or(fallback);
}

QString storedMv(const UserDefaults& defaults)
{
    const std::optional<QString> stored = defaults.string(u"mv"_s);
    // Retired model versions read as the current one; the stored value stays until the next save.
    if (!stored || *stored == u"chirp-v3-0"_s || *stored == u"chirp-v3-5"_s)
        return u"chirp-hawk"_s;
    return *stored;
}

qint64 storedInterval(const UserDefaults& defaults)
{
    const QString key = u"submitInterval"_s;
    qint64 seconds = 0;
    if (const auto whole = defaults.integer(key))
        seconds = *whole;
    else if (const auto number = defaults.number(key))
        seconds = static_cast<qint64>(*number);
    return std::max<qint64>(0, seconds);
}

QString defaultOutputFolder(const AppEnvironment& env)
{
    const QString downloads = env.downloadsFolder.isEmpty() ? QDir::homePath() + u"/Downloads"_s : env.downloadsFolder;
    return QDir(downloads).filePath(u"Quorvel音乐成品"_s);
}

QList<LyricStyleTemplate> storedLyricTemplates(const UserDefaults& defaults)
{
    const std::optional<QByteArray> data = defaults.data(u"lyricTemplateCatalog"_s);
    if (!data)
        return AppModel::builtInLyricTemplates();
    try {
        return LyricStyleTemplate::listFromJson(Json::parseArray(*data));
    } catch (const StudioError&) {
        return AppModel::builtInLyricTemplates(); // a cache: the next refresh replaces it
    }
}

} // namespace

// Initial values in declaration order; the stored settings come from the parameter, as m_env is set last.
AppModel::AppModel(AppEnvironment environment, QObject* parent)
    : ModelObject(parent)
    , apiKey(this)
    , isAuthenticated(this, false)
    , checkingSession(this, true)
    , loginEmail(this, storedString(*environment.defaults, u"loginEmail"_s, {}))
    , loginPassword(this)
    , style(this, storedString(*environment.defaults, u"style"_s, u"伤感情歌"_s))
    , negativeTags(this, storedString(*environment.defaults, u"negativeTags"_s, {}))
    , vocalGender(this, storedString(*environment.defaults, u"vocalGender"_s, u"auto"_s))
    , mv(this)
    , model(this, storedString(*environment.defaults, u"model"_s, u"pelino_suno"_s))
    , submitInterval(this, storedInterval(*environment.defaults))
    , sourceFolder(this)
    , outputFolder(this, storedString(*environment.defaults, u"outputFolder"_s, defaultOutputFolder(environment)))
    , countOption(this, u"全部"_s)
    , songs(this)
    , summary(this, u"请选择歌词文件夹"_s)
    , logText(this)
    , isRunning(this, false)
    , generationRecords(this)
    , balanceText(this, u"尚未验证"_s)
    , creativePricingLoaded(this, false)
    , lyricPrice(this, 1)
    , musicPrice(this, 1)
    , pendingLyricIDs(
          environment.defaults->stringMap(u"pendingLyricDraftRequests"_s).value_or(QMap<QString, QString>()))
    , playingPath(this)
    , creativeMode(this, u"original"_s)
    , batchCount(this, 10)
    , creativeTopic(this)
    , inspirations(this)
    , selectedInspirationIDs(this)
    , selectedInspirationItems(this)
    , inspirationPage(this, 1)
    , inspirationPages(this, 1)
    , inspirationCounts(this)
    , inspirationTotal(this, 0)
    , inspirationSearch(this)
    , inspirationCategory(this)
    , inspirationCategories(this)
    , inspirationBusy(this, false)
    , referenceQuery(this)
    , references(this)
    , referenceRanks(this)
    , rankLoading(this, false)
    , rankLoadMessage(this)
    , originalSource(this, u"quotes"_s)
    , rankLoadEpoch(QUuid::createUuid())
    , selectedRank(this, 0)
    , rankPage(this, 1)
    , rankTotal(this, 0)
    , referenceSource(this)
    , selectedReference(this)
    , selectedReferenceIDs(this)
    , selectedReferences(this)
    , referenceLyrics(this)
    , draftTitle(this)
    , draftLyrics(this)
    , lyricTemplateID(this, storedString(*environment.defaults, u"lyricTemplateID"_s, u"system"_s))
    , lyricTemplates(this, storedLyricTemplates(*environment.defaults))
    , lyricTemplateMessage(this)
    , lyricTemplatesCheckedAt(QDate(1, 1, 1), QTime(0, 0), Qt::UTC)
    , draftStyle(this)
    , creativeBusy(this, false)
    , creativeMessage(this, u"填写题材，或搜索参考歌曲开始创作"_s)
    , kugouLoggedIn(this, false)
    , kugouNickname(this)
    , kugouQRCode(this)
    , kugouLoginStatus(this, u"请使用酷狗音乐 App 扫码登录"_s)
    , dailyPlans(this)
    , dailyRuns(this)
    , usedTopicRequests(environment.defaults->stringMap(u"usedTopicRequests"_s).value_or(QMap<QString, QString>()))
    , cleanupMessage(this)
    , cleanupBusy(this, false)
    , dailyMessage(this, u"为每个发行账号和音乐人安排每日仿写任务。"_s)
    , dailyRunning(this, false)
    , queuedDailyPlanIDs(this, environment.defaults->stringArray(u"queuedDailyPlanIDs"_s).value_or(QStringList()))
    , m_env(std::move(environment))
{
    mv = storedMv(*m_env.defaults);

    // Every later assignment of the chosen template is remembered, whoever makes it.
    lyricTemplateID.observe(
        [this](const QString& id, const QString&) { m_env.defaults->setString(u"lyricTemplateID"_s, id); });

    loadGenerationRecords();
    loadDailyState();
    migrateUsedTopics();
    if (generationRecords->isEmpty() && !m_env.defaults->boolean(u"cacheCleanupPerformed"_s).value_or(false))
        importExistingAudioRecords();

    // The launch tasks change the model only after the constructor has returned, even when a store answers
    // at once.
    QTimer::singleShot(0, this, [this] {
        restoreLaunchSession();
        loadLaunchKugouSession();
    });
    QTimer::singleShot(m_env.timing.loginGate, this, [this] { checkingSession = false; });
}

AppModel::~AppModel() = default;

QList<LyricStyleTemplate> AppModel::builtInLyricTemplates()
{
    return {{u"system"_s, u"系统推荐"_s}, {u"mass-market"_s, u"下沉市场"_s}};
}

// Launch task 1: adopts a saved token without prompting, unless a login, restore or logout came first.
QCoro::Task<void> AppModel::restoreLaunchSession()
{
    const QPointer<AppModel> alive(this);
    try {
        const QString token = co_await SessionStore::load(m_env.secrets); // "" for every failure of the store
        if (alive && shouldRestoreSession && !isAuthenticated && !token.isEmpty()) {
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

// Launch task 2: shows the stored Kugou login; it never writes the session.
QCoro::Task<void> AppModel::loadLaunchKugouSession()
{
    const QPointer<AppModel> alive(this);
    try {
        const KugouSession session = co_await KugouSessionStore::load(m_env.secrets); // never fails itself
        if (!alive)
            co_return;
        kugouLoggedIn = session.isLoggedIn();
        kugouNickname = session.nickname;
    } catch (const std::exception& e) {
        if (alive)
            appendLog(u"⚠️ 读取酷狗登录信息失败：%1"_s.arg(QString::fromUtf8(e.what())));
    }
}
