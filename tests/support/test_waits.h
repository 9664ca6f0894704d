#pragma once

// Included into every test: a wait for a state is a guard against a hang, never a measure of speed, and
// Qt's five seconds are too short on a machine busy with other work. A state that comes sooner ends the
// wait sooner.
#include <QTest>

#undef QTRY_COMPARE
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT(expr, expected, 60000)
#undef QTRY_VERIFY
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, 60000)
#undef QTRY_VERIFY2
#define QTRY_VERIFY2(expr, messageExpression) QTRY_VERIFY2_WITH_TIMEOUT(expr, messageExpression, 60000)
