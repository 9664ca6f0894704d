/*
 * Lays out the row of buttons that selects, hides and restores the rows of one list, and keeps its
 * caption and enabled states in step with two sources: the ids the host passes to setIDs() and the
 * ids HiddenRows reports as hidden. Both end in reload(), which works out the rows that are not
 * hidden before it touches a control. Changes of the selection go through selectionWasChanged(),
 * so the bar is up to date before the host hears of them. Rows are hidden from the confirmation's
 * callback, not from the button itself.
 */
#include "ui/library/record_selection_bar.h"

#include "ui/creation/creation_style.h"
#include "ui/shell/confirmation.h"
#include "ui/shell/flow_layout.h"
#include "ui/shell/theme.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

using namespace Qt::StringLiterals;
using CreationStyle::ButtonKind;

namespace RecordSelectionTexts {

QString selectedCaption(qsizetype count)
{
    return u"已选 "_s + QString::number(count) + u" 条"_s;
}

QString hideAllTitle(HiddenRows::List list)
{
    return list == HiddenRows::List::Tasks ? u"删除全部记录"_s : u"删除当前账号全部记录"_s;
}

QString confirmationMessage(qsizetype count)
{
    return u"从列表删除 "_s + QString::number(count)
        + u" 条记录，可通过恢复记录找回。本地成品、去重历史和官网作品保留；正在执行的任务会继续。"_s;
}

QString confirmationButton(qsizetype count)
{
    return u"删除 "_s + QString::number(count) + u" 条记录"_s;
}

} // namespace RecordSelectionTexts

RecordSelectionBar::RecordSelectionBar(HiddenRows::List list, HiddenRows& hidden, QWidget* parent)
    : QWidget(parent)
    , m_list(list)
    , m_hidden(hidden)
{
    setObjectName(u"recordSelectionBar"_s);
    auto* row = new FlowLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10, 8);
    QPushButton* selectShown
        = CreationStyle::button(u"全选当前结果"_s, ButtonKind::Bordered, u"selectShownButton"_s, this);
    QPushButton* clear = CreationStyle::button(u"取消选择"_s, ButtonKind::Bordered, u"clearSelectionButton"_s, this);
    m_count = CreationStyle::mutedCaption(QString(), u"selectedCountLabel"_s, this);
    m_count->setWordWrap(false);
    m_hideSelected = CreationStyle::button(u"删除选中"_s, ButtonKind::Bordered, u"hideSelectedButton"_s, this);
    m_hideAll = CreationStyle::button(
        RecordSelectionTexts::hideAllTitle(list), ButtonKind::Bordered, u"hideAllButton"_s, this);
    for (QPushButton* destructive : {m_hideSelected, m_hideAll})
        CreationStyle::setButtonLook(destructive, ButtonKind::Bordered, Theme::red());
    m_restore = CreationStyle::button(u"恢复记录"_s, ButtonKind::Bordered, u"restoreRowsButton"_s, this);
    row->addWidget(selectShown);
    row->addWidget(clear);
    row->addWidget(m_count);
    row->addWidget(m_hideSelected);
    row->addWidget(m_hideAll);
    row->addStretch();
    row->addWidget(m_restore);

    connect(selectShown, &QPushButton::clicked, this, [this] {
        // Adds to the selection instead of replacing it, so ids picked under an earlier search
        // stay: {a} selected and {b, c} shown gives {a, b, c}.
        m_selection.unite(m_shownIDs);
        selectionWasChanged();
    });
    connect(clear, &QPushButton::clicked, this, [this] {
        m_selection.clear();
        selectionWasChanged();
    });
    connect(m_hideSelected, &QPushButton::clicked, this, [this] { askToHide(selectedInList()); });
    // m_notHidden covers the whole list, so a search or filter does not narrow what this button
    // hides.
    connect(m_hideAll, &QPushButton::clicked, this, [this] { askToHide(m_notHidden); });
    connect(m_restore, &QPushButton::clicked, this, [this] {
        // The release list passes its own ids, those of the selected account's jobs, so the
        // request is limited to them; the task list restores without naming ids.
        if (m_list == HiddenRows::List::Tasks)
            m_hidden.restoreTasks();
        else
            m_hidden.restoreReleases(m_listIDs);
        reload();
    });
    connect(&m_hidden, &ModelObject::changed, this, &RecordSelectionBar::reload);
    reload();
}

void RecordSelectionBar::setIDs(QSet<QString> shownIDs, QSet<QString> listIDs)
{
    m_shownIDs = std::move(shownIDs);
    m_listIDs = std::move(listIDs);
    reload();
}

void RecordSelectionBar::setSelected(const QString& id, bool selected)
{
    // An unchanged state ends here without a signal. The host redraws its check boxes on
    // selectionChanged(), and a box that reports back during that redraw must not start another
    // round.
    if (selected == m_selection.contains(id))
        return;
    if (selected)
        m_selection.insert(id);
    else
        m_selection.remove(id);
    selectionWasChanged();
}

void RecordSelectionBar::selectionWasChanged()
{
    reload();
    Q_EMIT selectionChanged();
}

QSet<QString> RecordSelectionBar::selectedInList() const
{
    // Ids of rows that went away or got hidden stay selected, but never count.
    QSet<QString> selected;
    for (const QString& id : m_selection) {
        if (m_notHidden.contains(id))
            selected.insert(id);
    }
    return selected;
}

void RecordSelectionBar::reload()
{
    const QSet<QString>& hidden = m_hidden.ids(m_list);
    // Has to come before selectedInList(), which reads m_notHidden. With the list {a, b, c} and
    // the hidden ids {b, x}, {a, c} remain; the hidden count is then 2 for the task list and 1 for
    // the releases, where x is not a row.
    m_notHidden = m_listIDs;
    m_notHidden.subtract(hidden);
    qsizetype hiddenCount = hidden.size(); // the task list counts ids of records that are gone too
    if (m_list == HiddenRows::List::Releases) {
        hiddenCount = 0;
        for (const QString& id : m_listIDs)
            hiddenCount += hidden.contains(id);
    }
    const qsizetype selected = selectedInList().size();
    m_count->setText(RecordSelectionTexts::selectedCaption(selected));
    m_hideSelected->setEnabled(selected != 0);
    m_hideAll->setEnabled(!m_notHidden.isEmpty());
    m_restore->setEnabled(hiddenCount != 0);
}

// The set is taken by value and counted once, so what gets hidden is what the question named, even
// if rows arrive while it is open.
void RecordSelectionBar::askToHide(QSet<QString> ids)
{
    const qsizetype count = ids.size();
    const QPointer<RecordSelectionBar> alive(this);
    Confirmation::ask(window(), u"删除记录？"_s, RecordSelectionTexts::confirmationMessage(count),
        RecordSelectionTexts::confirmationButton(count), [alive, ids] {
            if (!alive)
                return; // the window's list went away while the alert was open
            alive->m_hidden.hide(alive->m_list, ids);
            alive->m_selection.subtract(ids);
            alive->selectionWasChanged();
        });
}
