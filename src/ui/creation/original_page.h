#pragma once

#include "records/small_records.h"
#include "ui/shell/value_watcher.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QWidget>

#include <optional>

class AppModel;
class ReferenceList;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

//! What the original writing page shows and which themes its actions touch: pure, tested as tables.
namespace OriginalPageTexts {
//! "生成 T · 已用 U · 剩余 R · 第 P/Q 页": counts "total" (else the total), "used" (else 0), "remaining"
//! (else the total).
QString statusLine(const QMap<QString, qint64>& counts, qint64 total, qint64 page, qint64 pages);
//! The empty theme list's text: the loading note while a page loads.
QString emptyText(bool busy);
QString selectionCaption(qsizetype selected); //!< "已选 <n> 条 · 选中的金句可用于批量流水线"
QString chartTitleCount(qsizetype picked); //!< "已选 <n> 首榜单歌名"
//! The page's themes not yet selected, in page order: what "全选本页" selects.
QList<Inspiration> unselectedOnPage(const QList<Inspiration>& page, const QSet<QString>& selectedIDs);
} // namespace OriginalPageTexts

//! The "original" page: the topic source, the theme library with paging, search, category, selection and
//! deletion, the theme order strip and the operator's own topic on the left; the lyric editor on the right.
class OriginalPage : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OriginalPage)
public:
    explicit OriginalPage(AppModel& app, QWidget* parent = nullptr);

Q_SIGNALS:
    //! A button leads to another page of the shell.
    void pageRequested(const QString& pageID);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildSourcePicker();
    QWidget* buildChartTitles();
    QWidget* buildThemeLibrary();
    void reload();
    void rebuildThemes();
    void rebuildChartTitles();
    void confirmDeletion();

    AppModel& m_app;
    QPushButton* m_quotesSegment = nullptr;
    QPushButton* m_rankSegment = nullptr;

    QWidget* m_chartTitles = nullptr;
    QLabel* m_chartTitleCount = nullptr;
    ReferenceList* m_chartList = nullptr; //!< the chart titles picked for original writing
    QScrollArea* m_chartScroll = nullptr;

    QWidget* m_library = nullptr;
    QPushButton* m_loadLibrary = nullptr;
    QPushButton* m_nextPage = nullptr;
    QLineEdit* m_search = nullptr;
    QComboBox* m_category = nullptr;
    QPushButton* m_searchButton = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_deleteSelected = nullptr;
    QPushButton* m_previousPage = nullptr;
    QPushButton* m_clearSelection = nullptr;
    QLabel* m_empty = nullptr;
    QScrollArea* m_themeScroll = nullptr;
    QGridLayout* m_themeGrid = nullptr;
    QLabel* m_selectionCaption = nullptr;
    QPlainTextEdit* m_topic = nullptr;

    QStringList m_shownCategories;
    ValueWatcher<QString> m_categoryWatch;
    //! What the theme grid was built from; rebuilt only when it changes.
    std::optional<std::pair<QList<Inspiration>, QSet<QString>>> m_shownThemes;
};
