/*
 * Holds the palette, builds one style sheet from it and marks widgets so that the sheet's rules
 * find them. applyTo() puts the sheet on a window, and Qt applies it to the window's children too.
 * Rules match object names or the dynamic properties qvRole, qvSurface and qvInput, so surface(),
 * disclosureToggle() and darkInput() set a property and leave colours and borders to the sheet. A
 * property's name and value must be spelled the same in both places, or the rule does not match
 * and the widget keeps its plain look.
 */
#include "ui/shell/theme.h"

#include "ui/shell/wheel_guard.h"

#include <QSizePolicy>
#include <QStyle>
#include <QToolButton>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace Theme {

QColor background()
{
    return QColor::fromRgbF(0.98f, 0.969f, 0.988f);
}
QColor panel()
{
    return QColor(Qt::white);
}
QColor field()
{
    return QColor::fromRgbF(0.961f, 0.941f, 0.98f);
}
QColor line()
{
    return QColor::fromRgbF(0.902f, 0.871f, 0.925f);
}
QColor mint()
{
    // The components are fractions of 255: 0.329, 0.125 and 0.471 give 84, 32 and 120, which the
    // sheet receives as #542078.
    return QColor::fromRgbF(0.329f, 0.125f, 0.471f);
}
QColor muted()
{
    return QColor::fromRgbF(0.506f, 0.443f, 0.537f);
}
QColor gold()
{
    return QColor::fromRgbF(0.641f, 0.42f, 0.118f);
}
QColor ink()
{
    return QColor::fromRgbF(0.129f, 0.075f, 0.169f);
}
QColor red()
{
    return QColor(255, 59, 48);
}

QString shellStyleSheet()
{
    // HexRgb writes #rrggbb without alpha, so a translucent palette colour would come out opaque
    // in the sheet.
    const auto c = [](const QColor& color) { return color.name(QColor::HexRgb); };
    // Placeholders carry a percent sign at both ends, so no name can match inside another; a new
    // one needs its own replace() below. Rules with an object name outrank the general QPushButton
    // colour wherever they stand. Sidebar entries have no focus outline, so the :focus:!checked
    // rule is what shows where the keyboard is among them.
    QString sheet = uR"(
QWidget#workflowShell { background: %background%; color: %ink%; }
QWidget#headerBar, QWidget#sidebarColumn { background: %panel%; }
QWidget#headerBar { border-bottom: 1px solid %line%; }
QWidget#sidebarColumn { border-right: 1px solid %line%; }
QWidget#mainColumn, QWidget#pageArea { background: %background%; }
QFrame#heroDivider { background: %line%; max-height: 1px; border: none; }
QLabel#appNameLabel { color: %ink%; font-weight: 600; }
QLabel#appSubtitleLabel, QLabel[qvRole="muted"] { color: %muted%; }
QLabel#balanceChipLabel { color: %mint%; background: %field%; border-radius: 14px; padding: 8px 13px; font-weight: 500; }
QPushButton#settingsButton { color: %mint%; border: 1px solid %line%; border-radius: 6px; padding: 5px 12px; background: %panel%; }
QPushButton#logoutButton { color: %muted%; border: none; background: transparent; padding: 5px 8px; }
QLabel[qvRole="sidebarCaption"] { color: %muted%; font-weight: 700; letter-spacing: 1.5px; padding: 0 15px 10px 15px; }
QLabel#sidebarFooterLabel { color: %muted%; padding: 0 15px; }
QPushButton[qvRole="sidebarEntry"] { text-align: left; border: none; border-radius: 9px; padding: 12px 13px; color: %muted%; background: %panel%; }
QPushButton[qvRole="sidebarEntry"]:checked { color: %mint%; background: %field%; font-weight: 600; }
QLabel#executingBadgeLabel { background: %field%; border-radius: 8px; padding: 3px 7px; font-weight: 700; }
QLabel#attentionBadgeLabel { color: #ff9500; }
QLabel#heroEyebrowLabel, QLabel[qvRole="eyebrow"] { color: %mint%; font-weight: 700; letter-spacing: 2px; }
QLabel#heroTitleLabel { color: %ink%; font-weight: 600; }
QLabel#heroSubtitleLabel { color: %muted%; }
QLabel[qvRole="sectionTitle"] { color: %ink%; font-weight: 600; }
QLabel[qvRole="emptyState"] { color: %muted%; background: %field%; border-radius: 11px; min-height: 90px; }
*[qvSurface="true"] { background: %panel%; border: 1px solid %line%; border-radius: 18px; }
*[qvInput="true"] { background: %field%; border: 1px solid %line%; border-radius: 9px; padding: 12px; color: %ink%; }
QPushButton { color: %mint%; }
QPushButton[qvRole="sidebarEntry"] { outline: none; }
QPushButton[qvRole="sidebarEntry"]:focus:!checked { color: %ink%; background: %background%; }
QToolButton[qvRole="disclosure"] { color: %mint%; background: transparent; border: none; padding: 4px 2px; font-weight: 600; }
QToolButton[qvRole="disclosure"]:hover { color: %ink%; }
QToolButton[qvRole="disclosure"]:checked, QToolButton[qvRole="disclosure"]:pressed { background: transparent; border: none; }
QWidget#settingsView, QWidget#recordsView, QWidget#settingsForm { background: %background%; color: %ink%; }
QScrollArea#settingsScrollArea { background: transparent; }
QGroupBox { background: %panel%; border: 1px solid %line%; border-radius: 12px; margin-top: 24px; padding: 16px 12px 10px 12px; color: %ink%; }
QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 6px; padding: 0 4px 4px 4px; color: %ink%; font-weight: 600; }
QTableWidget#recordsTable { background: %panel%; alternate-background-color: %background%; border: 1px solid %line%; border-radius: 12px; gridline-color: %line%; color: %ink%; }
QTableWidget#recordsTable QHeaderView::section { background: %field%; color: %muted%; border: none; border-bottom: 1px solid %line%; padding: 7px 8px; font-weight: 600; }
QLabel[qvRole="error"] { color: %red%; }
)"_s;
    sheet.replace(u"%background%"_s, c(background()));
    sheet.replace(u"%panel%"_s, c(panel()));
    sheet.replace(u"%field%"_s, c(field()));
    sheet.replace(u"%line%"_s, c(line()));
    sheet.replace(u"%mint%"_s, c(mint()));
    sheet.replace(u"%muted%"_s, c(muted()));
    sheet.replace(u"%gold%"_s, c(gold()));
    sheet.replace(u"%ink%"_s, c(ink()));
    sheet.replace(u"%red%"_s, c(red()));
    return sheet;
}

void applyTo(QWidget* window, const QString& extra)
{
    // The guard corrects a control's focus policy when that control's Polish event passes through
    // the application, so it must be in place before the window's controls are first polished.
    // Further windows add no second filter.
    WheelGuard::install();
    // `extra` comes last, so its rules win over shell rules of equal specificity. The call
    // replaces any sheet the window had before.
    window->setStyleSheet(shellStyleSheet() + extra);
}

} // namespace Theme

void surface(QWidget* widget)
{
    widget->setProperty("qvSurface", true);
    // Without this attribute a plain QWidget subclass does not paint the background that a style
    // sheet gives it.
    widget->setAttribute(Qt::WA_StyledBackground, true);
    // These are the widget's own margins: a layout set on it adds its margins to the 22.
    widget->setContentsMargins(22, 22, 22, 22);
    widget->setSizePolicy(QSizePolicy::Expanding, widget->sizePolicy().verticalPolicy());
    // Property selectors are evaluated when a widget is polished. A widget polished before the
    // property was set would keep its old look without this pair of calls.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

QToolButton* disclosureToggle(const QString& text, const QString& objectName, QWidget* parent)
{
    auto* toggle = new QToolButton(parent);
    toggle->setObjectName(objectName);
    toggle->setText(text);
    toggle->setProperty("qvRole", u"disclosure"_s);
    toggle->setCheckable(true);
    toggle->setAutoRaise(true);
    toggle->setCursor(Qt::PointingHandCursor);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // toggled() is emitted on a change only, so the arrow of the initial closed state is set by
    // hand.
    toggle->setArrowType(Qt::RightArrow);
    // The button is also the connection's context, so the captured pointer cannot outlive it.
    // Opening the section itself is left to the caller, through the same signal.
    QObject::connect(toggle, &QToolButton::toggled, toggle,
        [toggle](bool open) { toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow); });
    return toggle;
}

void darkInput(QWidget* widget)
{
    // The padding comes from the sheet's qvInput rule; unlike surface(), this leaves the widget's
    // margins and size policy alone. The repolish below is needed for the same reason as there.
    widget->setProperty("qvInput", true);
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}
