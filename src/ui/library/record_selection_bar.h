#pragma once

#include "ui/library/hidden_rows.h"

#include <QSet>
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

//! The selection bar's texts: pure, tested as tables.
namespace RecordSelectionTexts {
//! "已选 N 条".
QString selectedCaption(qsizetype count);
//! "删除全部记录" for the task list, "删除当前账号全部记录" for the release history.
QString hideAllTitle(HiddenRows::List list);
//! The confirmation's message and destructive button for n ids.
QString confirmationMessage(qsizetype count);
QString confirmationButton(qsizetype count);
} // namespace RecordSelectionTexts

//! The bar that selects, hides and restores the rows of one list: the task list, or the selected account's
//! release jobs. It holds the list's selection. Hiding asks first ("删除记录？") and then hides the ids and
//! drops them from the selection; restoring asks nothing.
//!
//! Its host tells it, on every redraw, which ids the list shows and which belong to it, and redraws its
//! rows' check boxes on selectionChanged(); hidden ids arrive through the HiddenRows' changed().
class RecordSelectionBar : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecordSelectionBar)
public:
    RecordSelectionBar(HiddenRows::List list, HiddenRows& hidden, QWidget* parent = nullptr);

    //! `shownIDs`: the rows shown now, after search and filter; `listIDs`: every row of the list, hidden
    //! ones included (all records; the selected account's jobs).
    void setIDs(QSet<QString> shownIDs, QSet<QString> listIDs);

    const QSet<QString>& selection() const { return m_selection; }
    bool isSelected(const QString& id) const { return m_selection.contains(id); }
    void setSelected(const QString& id, bool selected);
    //! The selected ids of rows that are in the list and not hidden: what "删除选中" hides.
    QSet<QString> selectedInList() const;

Q_SIGNALS:
    void selectionChanged();

private:
    void reload();
    void askToHide(QSet<QString> ids);

    HiddenRows::List m_list;
    HiddenRows& m_hidden;
    QSet<QString> m_selection;
    QSet<QString> m_shownIDs;
    QSet<QString> m_listIDs;
    QSet<QString> m_notHidden; //!< m_listIDs without the hidden ids
    QLabel* m_count = nullptr;
    QPushButton* m_hideSelected = nullptr;
    QPushButton* m_hideAll = nullptr;
    QPushButton* m_restore = nullptr;
};
