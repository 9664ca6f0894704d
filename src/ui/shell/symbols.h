#pragma once

#include <QColor>
#include <QIcon>

//! Small symbols drawn here in a given colour, so they show without an icon theme.
namespace Symbols {

enum class Check {
    None, //!< an empty square
    Some, //!< a filled square with a minus
    All, //!< a filled square with a check mark
};

QIcon checkSquare(Check state, const QColor& colour);
//! A filled circle with a check mark, or an empty circle.
QIcon checkCircle(bool checked, const QColor& colour);
//! A person's head and shoulders inside a circle.
QIcon personCircle(const QColor& colour);

} // namespace Symbols
