#pragma once

#include <QWidget>
#include <cstdint>

#include "common/rules/QLX_SearchRuleList.h"

class QComboBox;
class QGroupBox;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QLX_OrvConfig;
class QLX_OrvConfigUser;

// The file-matching rule editor: a tree of a rule list (nested lists as
// branches) with Add, Add Nested, Edit and Delete, and the top list's
// logic and match sense. It edits a copy: UpdateWidget loads the copy from
// the bound list, UpdateSearchOperation stores it back, so nothing reaches
// the bound list before then. The bound list must outlive the widget.
// GUI thread only.
class QLX_SearchRules : public QWidget
{
    Q_OBJECT
public:
    // flags and mode are kept for the callers' form (pass 0 and 1); title
    // heads the editor.
    QLX_SearchRules(QWidget *parent, QLX_OrvConfig *product, QLX_OrvConfigUser *user, QLX_SearchRuleList *rules,
                    std::uint32_t flags, const char *title, std::uint32_t mode);
    ~QLX_SearchRules() override;

    // Copy from the bound list, then the tree; 1 (0 when the copy fails).
    int UpdateWidget();
    // The copy into the bound list; 1 (0 when the copy fails).
    int UpdateSearchOperation();

    QTreeWidget *GetTree() const { return m_pTree; }
    QComboBox *GetLogicCombo() const { return m_pLogic; }
    QLX_SearchRuleList *GetWorkingList() { return &m_Work; }

public slots:
    void AddRule();
    void AddNestedRules();
    void EditRule();
    void DeleteRule();
    void LogicChanged(int index);

private:
    void FillTree();
    void AddBranch(QTreeWidgetItem *parent, QLX_SearchRuleList *list);
    // The rule of the current row and the list holding it (the top list
    // and null when nothing is selected).
    QLX_SearchRule *CurrentRule(QLX_SearchRuleList **holder);
    // The list new rules go into: the selected nested list, the list of
    // the selected rule, or the top list.
    QLX_SearchRuleList *TargetList();
    void Select(QLX_SearchRule *rule);

    QLX_OrvConfigUser *m_pUser;
    QLX_SearchRuleList *m_pBound;
    QLX_SearchRuleList m_Work;
    QGroupBox *m_pGroup = nullptr;
    QComboBox *m_pLogic = nullptr;
    QComboBox *m_pMatch = nullptr;
    QTreeWidget *m_pTree = nullptr;
};
