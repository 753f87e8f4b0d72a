#pragma once
#include <QIcon>

// The icon of an image resource (":/images/..."), made once per path and
// kept for the life of the process: building an icon from its file reads
// the file, which costs more than the row that shows it. GUI thread only.
const QIcon &QLX_GuiIcon(const char *path);
