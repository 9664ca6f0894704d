#pragma once

#include <QString>

//! The JavaScript files evaluated in the site's pages, built into the program (resources/js/).
namespace PageScripts {

//! The text of resources/js/<name>; throws `StudioError` when no such script is built in.
QString text(const QString& name);

} // namespace PageScripts
