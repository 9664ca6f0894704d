/*
 * Shows the generation records as a table with a summary line above it. The model's changed()
 * signal runs reload(), which refreshes the summary, compares the records and the playing entry
 * with the last ones shown, and refills the rows only if they differ. The texts and column widths
 * come from free functions that depend on their arguments alone. Buttons in the rows call the
 * model, and their effect comes back through changed().
 */
#include "ui/shell/records_view.h"

#include "model/app_model.h"
#include "platform/qt_translations.h"
#include "ui/creation/creation_style.h"
#include "ui/shell/elided_label.h"
#include "ui/shell/theme.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <numeric>

using namespace Qt::StringLiterals;

namespace RecordsTexts {

// Links and files are counted per version, not per record, and a record without a link list adds
// none. Two records, one with two links and one file, the other with neither, give 2, 2 and 1.
QString totals(const RecordList& records)
{
    qint64 links = 0;
    qint64 files = 0;
    for (const GenerationRecord& r : records) {
        links += r.remoteAudioURLs ? r.remoteAudioURLs->size() : 0;
        files += r.audioFiles.size();
    }
    return u"共 %1 首 · 已取链 %2 个版本 · 已保存 %3 个版本"_s.arg(
        QString::number(records.size()), QString::number(links), QString::number(files));
}

// A record that is neither succeeded, stopped nor marked with the word for failure counts on
// neither side, so the two numbers can add up to less than the total.
QString outcomes(const RecordList& records)
{
    qint64 succeeded = 0;
    qint64 failed = 0;
    for (const GenerationRecord& r : records) {
        if (r.status == GenerationStatus::succeeded)
            ++succeeded;
        else if (r.status.contains(u"失败"_s) || r.status == GenerationStatus::stopped)
            ++failed;
    }
    return u"成功 %1 · 未成功 %2"_s.arg(QString::number(succeeded), QString::number(failed));
}

// The links win as a whole: local files are offered only when there is no link, and the two are
// never mixed.
QStringList playList(const GenerationRecord& record)
{
    if (record.remoteAudioURLs && !record.remoteAudioURLs->isEmpty())
        return *record.remoteAudioURLs;
    return record.audioFiles;
}

// index counts from zero, the label from one. The entry is compared as a whole string, so
// playingPath has to hold the same link or path that playList() returned.
QString playLabel(const QString& entry, qsizetype index, const std::optional<QString>& playingPath)
{
    if (playingPath && *playingPath == entry)
        return u"暂停"_s;
    return u"播放 %1"_s.arg(index + 1);
}

// Counts saved files only, so a record with links but no files shows a dash here and still has
// play buttons.
QString filesText(const GenerationRecord& record)
{
    if (record.audioFiles.isEmpty())
        return u"—"_s;
    return u"%1 个音频"_s.arg(record.audioFiles.size());
}

// A record whose workflow flag is unset counts as having none and gets no retry button.
bool offersRetry(const GenerationRecord& record)
{
    return record.workflow.value_or(false) && record.status != GenerationStatus::succeeded;
}

} // namespace RecordsTexts

namespace RecordsColumns {

namespace {
// In the order of the table's columns. The minimum widths add up to 780 and the ideal ones to
// 1040, the two limits between which widths() interpolates.
constexpr std::array<int, count> minimum {130, 180, 150, 90, 120, 110};
constexpr std::array<int, count> ideal {160, 240, 230, 90, 170, 150};

int total(const std::array<int, count>& widths)
{
    return std::accumulate(widths.begin(), widths.end(), 0);
}
} // namespace

// The result adds up to the available width. At 910, halfway between the limits, the columns get
// 145, 210, 190, 90, 145 and 130; at 390, half the minimum, they get 65, 90, 75, 45, 60 and 55; at
// 1200 the first five keep their ideal widths and the last gets 310.
std::array<int, count> widths(int available)
{
    const int least = total(minimum);
    const int most = total(ideal);
    std::array<int, count> out {};
    for (int c = 0; c < count; ++c) {
        if (available <= least)
            out[c] = minimum[c] * available / least; // a few pixels short: every column gives its share
        else if (available < most)
            out[c] = minimum[c] + (ideal[c] - minimum[c]) * (available - least) / (most - least);
        else
            out[c] = ideal[c];
    }
    // The last column takes what rounding and a wide window leave, as the table's stretching last section does.
    out[count - 1] = available - std::accumulate(out.begin(), out.end() - 1, 0);
    return out;
}

} // namespace RecordsColumns

RecordsView::RecordsView(AppModel& app, QWidget* parent)
    : QWidget(parent)
    , m_app(app)
{
    setObjectName(u"recordsView"_s);
    setWindowTitle(u"任务中心"_s);
    setMinimumSize(defaultSize);
    Theme::applyTo(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(u"任务中心"_s, this);
    title->setObjectName(u"titleLabel"_s);
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    m_totals = new QLabel(this);
    m_totals->setObjectName(u"totalsLabel"_s);
    m_totals->setProperty("qvRole", u"muted"_s);
    m_outcomes = new QLabel(this);
    m_outcomes->setObjectName(u"outcomesLabel"_s);
    m_outcomes->setProperty("qvRole", u"muted"_s);
    QPushButton* sync
        = CreationStyle::button(u"立即同步"_s, CreationStyle::ButtonKind::Prominent, u"syncNowButton"_s, this);
    connect(sync, &QPushButton::clicked, this, [this] { m_app.detach(m_app.refreshRecords(), u"立即同步"_s); });
    header->addWidget(title);
    header->addWidget(m_totals);
    header->addStretch(1);
    header->addWidget(m_outcomes);
    header->addWidget(sync);
    layout->addLayout(header);

    // The six columns, their labels, the width arrays and the column numbers used in reload()
    // follow one order and have to change together.
    m_table = new QTableWidget(0, 6, this);
    m_table->setObjectName(u"recordsTable"_s);
    m_table->setHorizontalHeaderLabels({u"时间"_s, u"歌名"_s, u"状态"_s, u"成品"_s, u"在线播放"_s, u"操作"_s});
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Rows are filled by their index in the record list; a sorting table could move a row while
    // its cells are still being set.
    m_table->setSortingEnabled(false);
    m_table->verticalHeader()->hide();
    m_table->setAlternatingRowColors(true);
    m_table->setShowGrid(false);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The columns follow the table's visible width, which also changes when the vertical scroll bar comes.
    m_table->viewport()->installEventFilter(this);
    layout->addWidget(m_table, 1);

    connect(&m_app, &ModelObject::changed, this, &RecordsView::reload);
    // Fills the view from what the model holds already, as the signal reports later changes only.
    reload();
}

bool RecordsView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_table->viewport() && event->type() == QEvent::Resize) {
        const std::array<int, RecordsColumns::count> widths = RecordsColumns::widths(m_table->viewport()->width());
        // The last column is left out because the header stretches it over what remains.
        for (int column = 0; column < RecordsColumns::count - 1; ++column)
            m_table->setColumnWidth(column, widths[column]);
    }
    return QWidget::eventFilter(watched, event);
}

// Returned without a parent: the table takes ownership in setCellWidget(). The labels are fixed
// when the cell is built, so reload() also has to rebuild the rows when the playing entry changes.
QWidget* RecordsView::playCell(const GenerationRecord& record)
{
    auto* cell = new QWidget;
    auto* row = new QHBoxLayout(cell);
    row->setContentsMargins(2, 0, 2, 0);
    row->setSpacing(4);
    const QStringList entries = RecordsTexts::playList(record);
    for (qsizetype i = 0; i < entries.size(); ++i) {
        // A copy for the click handler, which runs long after the list is gone.
        const QString entry = entries.at(i);
        QPushButton* button = CreationStyle::button(RecordsTexts::playLabel(entry, i, m_app.playingPath),
            CreationStyle::ButtonKind::Bordered, u"playButton%1"_s.arg(i + 1), cell);
        connect(button, &QPushButton::clicked, this, [this, entry] { m_app.togglePlayback(entry); });
        row->addWidget(button);
    }
    row->addStretch(1);
    return cell;
}

QWidget* RecordsView::actionCell(const GenerationRecord& record)
{
    auto* cell = new QWidget;
    auto* row = new QHBoxLayout(cell);
    row->setContentsMargins(2, 0, 2, 0);
    row->setSpacing(4);
    QPushButton* folder
        = CreationStyle::button(u"目录"_s, CreationStyle::ButtonKind::Bordered, u"folderButton"_s, cell);
    folder->setEnabled(record.outputFolder.has_value());
    // The handlers keep the id, not the record, and look the record up when clicked: they act on
    // its present state, and do nothing if it is no longer there.
    const QString id = record.id;
    connect(folder, &QPushButton::clicked, this, [this, id] {
        if (const std::optional<GenerationRecord> current = m_app.findRecord(id))
            m_app.openRecordFolder(*current);
    });
    row->addWidget(folder);
    if (RecordsTexts::offersRetry(record)) {
        QPushButton* retry
            = CreationStyle::button(u"重试"_s, CreationStyle::ButtonKind::Bordered, u"retryButton"_s, cell);
        connect(retry, &QPushButton::clicked, this, [this, id] {
            if (const std::optional<GenerationRecord> current = m_app.findRecord(id))
                m_app.retryRecord(*current);
        });
        row->addWidget(retry);
    }
    row->addStretch(1);
    return cell;
}

void RecordsView::reload()
{
    const RecordList& records = m_app.generationRecords;
    // The summary is set before the comparison, so it is refreshed on each call.
    m_totals->setText(RecordsTexts::totals(records));
    m_outcomes->setText(RecordsTexts::outcomes(records));
    // Rows are rebuilt only when the records or the playing entry changed: a changed() of another
    // property leaves the table as it is.
    if (records == m_shown && m_app.playingPath.get() == m_shownPlaying)
        return;
    // Remembered for the next comparison; without these copies each changed() would rebuild all
    // cell widgets.
    m_shown = records;
    m_shownPlaying = m_app.playingPath;

    // Surplus rows are removed with their contents. In the rows that stay, setItem() and
    // setCellWidget() replace the old content, which the table deletes, so nothing has to be
    // cleared first.
    m_table->setRowCount(int(records.size()));
    for (int row = 0; row < records.size(); ++row) {
        const GenerationRecord& record = records.at(row);
        auto* time = new QTableWidgetItem(shownDateTime(record.startedAt));
        m_table->setItem(row, 0, time);
        m_table->setItem(row, 1, new QTableWidgetItem(record.title));

        auto* status = new QWidget;
        auto* statusLayout = new QVBoxLayout(status);
        statusLayout->setContentsMargins(2, 0, 2, 0);
        statusLayout->setSpacing(2);
        // Only the shown text goes through publicText(); the comparisons in outcomes() and
        // offersRetry() use the raw status.
        auto* word = new QLabel(AppModel::publicText(record.status), status);
        word->setObjectName(u"statusLabel"_s);
        statusLayout->addWidget(word);
        // The error line exists only when there is a text for it, so other rows do not reserve
        // space for one.
        if (record.error && !record.error->isEmpty()) {
            auto* error = new ElidedLabel(Qt::ElideRight, status);
            error->setFullText(AppModel::publicText(*record.error));
            error->setObjectName(u"errorLabel"_s);
            QFont small = error->font();
            small.setPointSizeF(small.pointSizeF() * 0.85);
            error->setFont(small);
            error->setProperty("qvRole", u"error"_s);
            statusLayout->addWidget(error);
        }
        m_table->setCellWidget(row, 2, status);
        m_table->setItem(row, 3, new QTableWidgetItem(RecordsTexts::filesText(record)));
        m_table->setCellWidget(row, 4, playCell(record));
        m_table->setCellWidget(row, 5, actionCell(record));
    }
    // Comes last because row heights depend on the cell widgets: a row with an error line needs
    // room for two lines.
    m_table->resizeRowsToContents();
}
