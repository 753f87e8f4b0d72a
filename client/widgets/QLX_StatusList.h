#pragma once
#include <QTreeWidget>
#include <cstdint>

// A three-column list of counters: icon, title, value (column 2). The
// caller fills the rows. titleWidth: width of the title column.
class QLX_StatusList : public QTreeWidget {
    Q_OBJECT
public:
    QLX_StatusList(QWidget *parent, int titleWidth, std::uint32_t flags);
};
