#pragma once

#include <QtGlobal>

//! Whether the process with this id has ended: gone, or a zombie that nobody has reaped yet (a detached
//! program's parent may never reap it).
bool processEnded(qint64 pid);
