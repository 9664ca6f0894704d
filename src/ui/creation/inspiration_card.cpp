/*
 * Shows one theme as a checkable button holding a mark, a title and a direction text. The
 * constructor fixes the mark, texts and their colours from its arguments, and paintEvent() draws
 * the frame behind them. A click hands the theme to the model; the labels are not updated
 * afterwards, so showing a changed theme takes a new card.
 */
#include "ui/creation/inspiration_card.h"

#include "model/app_model.h"
#include "ui/shell/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

InspirationCard::InspirationCard(AppModel& app, const Inspiration& theme, bool selected, QWidget* parent)
    : QAbstractButton(parent)
{
    setObjectName(u"inspirationCard"_s);
    setProperty("themeID", theme.id);
    setCheckable(true);
    setChecked(selected);
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(48);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    const auto c = [](const QColor& color) { return color.name(QColor::HexRgb); };

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    auto* mark = new QLabel(selected ? u"✔"_s : u"○"_s, this);
    mark->setObjectName(u"selectionMark"_s);
    mark->setStyleSheet(u"color: %1;"_s.arg(c(selected ? Theme::mint() : Theme::muted())));
    row->addWidget(mark, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(5);
    auto* title = new QLabel(titleLine(theme), this);
    title->setObjectName(u"themeTitleLabel"_s);
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    title->setStyleSheet(u"color: %1; font-weight: 600;"_s.arg(c(theme.used ? Theme::muted() : Theme::ink())));
    auto* direction = new QLabel(theme.direction, this);
    direction->setObjectName(u"themeDirectionLabel"_s);
    direction->setTextFormat(Qt::PlainText);
    direction->setWordWrap(true);
    direction->setStyleSheet(u"color: %1;"_s.arg(c(Theme::muted())));
    QFont small = direction->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    direction->setFont(small);
    direction->setMaximumHeight(2 * QFontMetrics(small).lineSpacing() + 2); // at most two lines
    texts->addWidget(title);
    texts->addWidget(direction);
    row->addLayout(texts, 1);
    // The labels only show; the card itself takes every click.
    for (QLabel* label : {mark, title, direction})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);

    // The handler may run long after the caller's theme is gone, so it keeps its own copy. The
    // model is captured by reference and has to outlive the card.
    const Inspiration copy = theme;
    connect(this, &QAbstractButton::clicked, this, [&app, copy] { app.toggleInspiration(copy); });
}

QString InspirationCard::titleLine(const Inspiration& theme)
{
    return theme.used ? theme.title + u" · 已使用"_s : theme.title;
}

void InspirationCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The frame follows the button's live checked state, unlike the mark, which keeps the state
    // passed to the constructor.
    painter.setPen(QPen(isChecked() ? Theme::mint() : Theme::line(), 1));
    painter.setBrush(Theme::field());
    // The half-pixel inset puts the 1-pixel pen on pixel centres, keeping the straight edges sharp
    // and inside the widget: a card 200 wide is outlined from 0.5 to 199.5.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}
