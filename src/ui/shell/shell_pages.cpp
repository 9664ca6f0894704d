/*
 * Holds the fixed texts, sidebar entries and status sets of the main window shell, looked up by
 * page id. The ids in the sidebar entries are the keys that the heading functions take, so a new
 * page needs its id in each of them. Ids without a text of their own fall back to a default. The
 * two badge counts share one helper that goes through the records and differ only in their status
 * words.
 */
#include "ui/shell/shell_pages.h"

#include <QHash>

using namespace Qt::StringLiterals;

namespace ShellPages {

// The list order is the sidebar order. The "pending" page has heading texts below but no entry in
// either group.
QList<SidebarEntry> workbenchEntries()
{
    return {
        {u"歌词批量生成"_s, u"view-list-details"_s, u"files"_s},
        {u"生成任务"_s, u"view-refresh"_s, u"tasks"_s},
        {u"成品库"_s, u"folder-music"_s, u"library"_s},
        {u"发行记录"_s, u"document-send"_s, u"fanqie"_s},
        {u"音乐人资料采集"_s, u"contact-new"_s, u"artists"_s},
        {u"酷狗榜单选歌"_s, u"view-sort-ascending"_s, u"kugou"_s},
    };
}

QList<SidebarEntry> creativeEntries()
{
    return {
        {u"原创写歌"_s, u"starred"_s, u"original"_s},
        {u"参考仿写"_s, u"audio-x-generic"_s, u"copywrite"_s},
        {u"超级仿写"_s, u"audio-volume-high"_s, u"parody"_s},
        {u"批量流水线"_s, u"view-grid"_s, u"pipeline"_s},
        {u"音乐人任务"_s, u"x-office-calendar"_s, u"daily"_s},
    };
}

QString eyebrow(const QString& pageID)
{
    if (pageID == u"files"_s)
        return u"QUORVEL · GENERATE"_s;
    if (pageID == u"tasks"_s)
        return u"QUORVEL · RECORDS"_s;
    // The groups here differ from the sidebar's: "kugou" is a workbench entry but is not named
    // here, so it gets the creative line, as does an unknown id.
    if (pageID == u"library"_s || pageID == u"pending"_s || pageID == u"fanqie"_s || pageID == u"artists"_s)
        return u"QUORVEL · DISTRIBUTE"_s;
    return u"QUORVEL · CREATIVE"_s;
}

QString title(const QString& pageID)
{
    static const QHash<QString, QString> titles {
        {u"files"_s, u"歌词批量生成"_s},
        {u"tasks"_s, u"生成任务"_s},
        {u"library"_s, u"成品库"_s},
        {u"pending"_s, u"待发行"_s},
        {u"fanqie"_s, u"发行记录"_s},
        {u"artists"_s, u"音乐人资料采集"_s},
        {u"kugou"_s, u"酷狗榜单选歌"_s},
        {u"original"_s, u"原创写歌"_s},
        {u"copywrite"_s, u"参考仿写"_s},
        {u"parody"_s, u"超级仿写"_s},
        {u"pipeline"_s, u"批量流水线"_s},
        {u"daily"_s, u"音乐人任务"_s},
    };
    // An unknown id gets the texts of the "files" page; subtitle falls back the same way, so both
    // headings agree.
    return titles.value(pageID, titles.value(u"files"_s));
}

QString subtitle(const QString& pageID)
{
    // Shared by the three writing pages, so one edit changes them together.
    static const QString creative = u"创建歌词和编曲提示词，再通过Quorvel API 生成音乐。"_s;
    static const QHash<QString, QString> subtitles {
        {u"files"_s, u"选择 TXT 歌词目录，设置生成参数，批量提交并保存成品。"_s},
        {u"tasks"_s, u"查看每首歌曲的生成状态、音频链接与本地文件。"_s},
        {u"library"_s, u"选择歌曲和发行账号，直接启动发行；成功后自动标记已发行。"_s},
        {u"pending"_s, u"按番茄账号核对待发行歌曲、歌词与艺人，再进入上传。"_s},
        {u"fanqie"_s, u"查看每个版本的发行进度、成功记录及失败原因，支持手动标记。"_s},
        {u"artists"_s, u"按番茄账号采集音乐人身份，明确选择同名艺人的完整 ID。"_s},
        {u"kugou"_s, u"在酷狗榜单中选择参考歌曲，再交给仿写或超级仿写流水线。"_s},
        {u"original"_s, creative},
        {u"copywrite"_s, creative},
        {u"parody"_s, creative},
        {u"pipeline"_s, u"用题材或参考歌曲安排多首作品自动创作。"_s},
        {u"daily"_s, u"给音乐人安排任务，立即执行；需要每天重复时再开启定时。"_s},
    };
    return subtitles.value(pageID, subtitles.value(u"files"_s));
}

bool spansWholeColumn(const QString& pageID)
{
    return pageID == u"daily"_s;
}

namespace {

// Counts records that are not hidden and whose status equals one of the words exactly. A status
// with extra text around a word does not count.
qint64 countIn(const RecordList& records, const QSet<QString>& hiddenIDs, const QSet<QString>& words)
{
    qint64 count = 0;
    for (const GenerationRecord& record : records) {
        if (!hiddenIDs.contains(record.id) && words.contains(record.status))
            ++count;
    }
    return count;
}

} // namespace

qint64 executingCount(const RecordList& records, const QSet<QString>& hiddenIDs)
{
    // This set and the one in attentionCount have no word in common, so a record adds to one badge
    // at most. "生成成功" is in neither and adds to none.
    static const QSet<QString> words {
        u"排队中"_s, u"读取参考歌词"_s, u"正在写词"_s, u"等待提交"_s, u"生成中"_s, u"保存中"_s};
    return countIn(records, hiddenIDs, words);
}

qint64 attentionCount(const RecordList& records, const QSet<QString>& hiddenIDs)
{
    static const QSet<QString> words {u"需处理"_s, u"生成失败"_s, u"失败已跳过"_s, u"保存失败"_s, u"待核对"_s};
    return countIn(records, hiddenIDs, words);
}

} // namespace ShellPages
