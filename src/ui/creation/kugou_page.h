#pragma once

#include "ui/shell/value_watcher.h"

#include <QString>
#include <QWidget>

class AppModel;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class ReferenceList;

//! What the Kugou chart page shows and enables: texts and rules without widgets.
namespace KugouPageTexts {
constexpr qint64 pageSize = 100;
//! "已选 N 首，可跨榜单保留选择。"
QString selectionCaption(qsizetype marked);
//! "酷狗已登录：" + nickname when logged in, else the login status.
QString loginCaption(bool loggedIn, const QString& nickname, const QString& loginStatus);
//! "退出酷狗" when logged in, else "扫码登录酷狗".
QString loginButtonLabel(bool loggedIn);
//! "<source> · 已加载 N 首".
QString chartCaption(const QString& referenceSource, qsizetype loaded);
//! The list placeholder: "正在自动加载酷狗榜单…" while charts load, else the hint.
QString emptyListText(bool rankLoading);
//! Charts of more than one page, not search results.
bool pagerShown(qint64 rankTotal, const QString& referenceSource);
//! rankTotal / 100, rounded up.
qint64 pageCount(qint64 rankTotal);
//! "第 P / N 页".
QString pageCaption(qint64 rankPage, qint64 rankTotal);
bool previousEnabled(qint64 rankPage, bool busy);
bool nextEnabled(qint64 rankPage, qint64 rankTotal, bool busy);
//! Whether a change of the selected chart starts over on page 1 of the new chart: only a move from one
//! real chart to another; the model's own first choice (from 0) and a reset to 0 load nothing here.
bool reloadsOnChartChange(qint64 before, qint64 after);
//! "已读取《title》的参考歌词，仅用于创作分析。"
QString lyricsNote(const QString& title);
} // namespace KugouPageTexts

//! The "kugou" page: Kugou QR login, chart browsing page by page, song search, batch marks and the
//! hand-offs to the writing pages. Every value is the model's; every control is one model call.
class KugouPage : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(KugouPage)
public:
    explicit KugouPage(AppModel& app, QWidget* parent = nullptr);

Q_SIGNALS:
    //! A hand-off asks the window to show this page id.
    void pageRequested(const QString& pageID);

private:
    QWidget* buildSelectionBar();
    QWidget* buildSongPanel();
    void handOff(const QString& mode, const QString& pageID);
    void reload();
    void reloadCharts();

    AppModel& m_app;
    QLabel* m_selection = nullptr;
    QLabel* m_loginCaption = nullptr;
    QPushButton* m_login = nullptr;
    QWidget* m_qrBlock = nullptr;
    QLabel* m_qrImage = nullptr;
    QWidget* m_loggedIn = nullptr;
    QLineEdit* m_query = nullptr;
    QPushButton* m_search = nullptr;
    QPushButton* m_refresh = nullptr;
    QLabel* m_loadMessage = nullptr;
    QWidget* m_chartRow = nullptr;
    QComboBox* m_charts = nullptr;
    QLabel* m_chartCaption = nullptr;
    QScrollArea* m_songScroll = nullptr;
    ReferenceList* m_songs = nullptr;
    QLabel* m_empty = nullptr;
    QWidget* m_pager = nullptr;
    QPushButton* m_previous = nullptr;
    QLabel* m_pageCaption = nullptr;
    QPushButton* m_next = nullptr;
    QLabel* m_lyricsNote = nullptr;
    ValueWatcher<qint64> m_rankWatcher;
};
