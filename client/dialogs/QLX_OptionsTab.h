#pragma once
#include <QWidget>
#include <cstdint>

class QTreeWidget;
class QLX_OrvConfigUser;

// One advanced option the client offers: its name in the user
// configuration's advanced options and the sentence that explains it.
struct tagQLX_OPTIONS_CMD {
    const char *Name;
    const char *Description;
};

// The "Advanced" tab of the options dialog: one check box per advanced
// option (the client's table, then any other option the configuration holds).
class QLX_OptionsTab : public QWidget {
    Q_OBJECT
public:
    QLX_OptionsTab(QWidget *parent, QLX_OrvConfigUser *user);
    // 1 with the option command of exactly that name; 0 otherwise.
    static int GetOptionsCmd(const char *name, tagQLX_OPTIONS_CMD **out);
    void FillTab();
    // Writes the boxes into the configuration; an option the configuration
    // does not hold yet is added.
    void UpdateConfig();
    QTreeWidget *List() { return m_pList; }
    // Sets the box of an option by name; false when there is none.
    bool SetChecked(const char *name, bool on);

private:
    QLX_OrvConfigUser *m_pUser;
    QTreeWidget *m_pList;
};
