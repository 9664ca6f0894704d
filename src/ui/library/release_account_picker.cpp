/*
 * Shows the release accounts in a combo box and passes a choice on to
 * LibraryState::selectAccount(). It keeps no selection of its own: reload() runs at construction
 * and whenever the manager reports a change, and copies accounts and selected id into the box.
 */
#include "ui/library/release_account_picker.h"

#include "release/fanqie_upload_manager.h"
#include "ui/library/library_state.h"
#include "ui/shell/theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>

using namespace Qt::StringLiterals;

ReleaseAccountPicker::ReleaseAccountPicker(LibraryState& library, FanqieUploadManager& fanqie, QWidget* parent)
    : QWidget(parent)
    , m_library(library)
    , m_fanqie(fanqie)
{
    setObjectName(u"releaseAccountPicker"_s);
    setMaximumWidth(280);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(u"发行账号"_s, this);
    label->setStyleSheet(u"color: %1;"_s.arg(Theme::ink().name()));
    m_box = new QComboBox(this);
    m_box->setObjectName(u"releaseAccountComboBox"_s);
    m_box->setAccessibleName(u"发行账号"_s);
    m_box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_box->setMinimumContentsLength(8);
    label->setBuddy(m_box);
    row->addWidget(label);
    row->addWidget(m_box, 1);
    // activated reports the user's choices and not setCurrentIndex(), so reload() cannot select an
    // account by itself.
    connect(m_box, &QComboBox::activated, this,
        [this](int index) { m_library.selectAccount(m_box->itemData(index).toString()); });
    connect(&m_fanqie, &ModelObject::changed, this, &ReleaseAccountPicker::reload);
    reload();
}

void ReleaseAccountPicker::reload()
{
    const QSignalBlocker quiet(m_box);
    const QList<FanqieAccount>& accounts = m_fanqie.accounts.get();
    // The entries are rebuilt only when the count, an id or a label differs, so a renamed account
    // counts as a change and unrelated news from the manager does not.
    bool same = m_box->count() == accounts.size();
    for (qsizetype i = 0; same && i < accounts.size(); ++i)
        same = m_box->itemData(int(i)).toString() == accounts.at(i).id
            && m_box->itemText(int(i)) == accounts.at(i).label;
    if (!same) {
        m_box->clear();
        for (const FanqieAccount& account : accounts)
            m_box->addItem(account.label, account.id);
    }
    // An id without an entry makes findData() return -1, which leaves the box with nothing
    // selected.
    m_box->setCurrentIndex(m_box->findData(m_fanqie.selectedAccountID.get()));
}
