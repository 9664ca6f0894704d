#pragma once

#include "records/record_list.h"
#include "records/small_records.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

class AppModel;
class QButtonGroup;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class ReferenceList;
class TaskRowHost;

//! What the batch pipeline page shows: texts, list extracts and the source rule without widgets.
namespace PipelineTexts {
//! (key, button title) of the writing modes, in the order offered.
QList<std::pair<QString, QString>> modes();
//! (value, segment title) of the original-topic sources, in the order offered.
QList<std::pair<QString, QString>> originalSources();

enum class Source {
    Themes, //!< original, "quotes": the theme grid
    ChartTitles, //!< original, "rank": the count of picked chart songs
    Typed, //!< original, "manual": the topics editor
    Unknown, //!< original with any other source: nothing below the picker
    References, //!< the imitation modes: the picked reference songs
};
Source source(const QString& creativeMode, const QString& originalSource);

//! The count typed: a whole number, or none while the text is not one.
std::optional<qint64> parseCount(const QString& text);
//! How many picked references are listed: the first batchCount of them, none for a negative count.
qsizetype shownReferences(qsizetype picked, qint64 batchCount);
constexpr qsizetype themeLimit = 20;
constexpr qsizetype recordLimit = 5;
//! "已选 N 首榜单歌名".
QString chartTitlesCaption(qsizetype picked);
} // namespace PipelineTexts

//! The "pipeline" page: mode, count and topic source of a creative batch, its start, and the newest
//! records. Every value is the model's; every control is one model call.
class PipelinePage : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PipelinePage)
public:
    //! Builds the card of one theme (selected or not) for the theme grid; pressing the card toggles the
    //! theme, as on the original writing page.
    using ThemeCard = std::function<QWidget*(const Inspiration& theme, bool selected, QWidget* parent)>;

    //! `rows` keeps the task rows' open version groups and leads their versions to the library.
    PipelinePage(AppModel& app, ThemeCard themeCard, TaskRowHost& rows, QWidget* parent = nullptr);

Q_SIGNALS:
    void pageRequested(const QString& pageID);

private:
    QWidget* buildSettingsCard();
    QWidget* buildOriginalSources(QWidget* parent);
    QWidget* buildReferenceSource(QWidget* parent);
    QWidget* buildProgressCard();
    void reload();
    void reloadThemes();
    void reloadRecords();

    AppModel& m_app;
    ThemeCard m_themeCard;
    TaskRowHost& m_rows;
    QList<QPushButton*> m_modeButtons;
    QLineEdit* m_count = nullptr;
    QPushButton* m_start = nullptr;
    QLabel* m_message = nullptr;
    QWidget* m_original = nullptr;
    QButtonGroup* m_sources = nullptr;
    QWidget* m_chartTitles = nullptr;
    QLabel* m_chartTitlesCaption = nullptr;
    QWidget* m_themes = nullptr;
    QPushButton* m_nextThemes = nullptr;
    QScrollArea* m_themeScroll = nullptr;
    QGridLayout* m_themeGrid = nullptr;
    QList<Inspiration> m_shownThemes;
    QSet<QString> m_shownSelection;
    QWidget* m_typed = nullptr;
    QPlainTextEdit* m_topics = nullptr;
    QWidget* m_references = nullptr;
    ReferenceList* m_referenceList = nullptr;
    QLabel* m_recordsEmpty = nullptr;
    QScrollArea* m_recordScroll = nullptr;
    QVBoxLayout* m_recordLayout = nullptr;
    QList<GenerationRecord> m_shownRecords;
};
