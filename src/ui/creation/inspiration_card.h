#pragma once

#include "records/small_records.h"

#include <QAbstractButton>

class AppModel;

//! The selectable card of one theme: a circle or a check, the title (" · 已使用" once used) and the
//! direction. Pressing it selects or deselects the theme in the model.
class InspirationCard : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(InspirationCard)
public:
    InspirationCard(AppModel& app, const Inspiration& theme, bool selected, QWidget* parent = nullptr);

    //! The title line: the title, followed by " · 已使用" when the theme was used.
    static QString titleLine(const Inspiration& theme);

protected:
    void paintEvent(QPaintEvent* event) override;
};
