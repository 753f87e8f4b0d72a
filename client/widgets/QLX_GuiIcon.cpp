/*
 * Caches icons by path; nothing is erased and map growth does not move elements, so returned
 * references stay valid.
 */
#include "client/widgets/QLX_GuiIcon.h"

#include <string>
#include <unordered_map>

const QIcon &QLX_GuiIcon(const char *path)
{
    static std::unordered_map<std::string, QIcon> icons;
    auto it = icons.find(path ? path : "");
    if (it == icons.end())
        it = icons.emplace(path ? path : "", QIcon(QString::fromUtf8(path ? path : ""))).first;
    return it->second;
}
