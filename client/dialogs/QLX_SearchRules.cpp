/*
 * Edits a tree of search rules in m_Work, a private copy of the bound list. The constructor builds
 * the widgets but loads no rules, so UpdateWidget has to run first, and UpdateSearchOperation has
 * to run for the edits to be kept. Adding, editing and deleting change m_Work and then have
 * FillTree rebuild the whole tree. Rows carry a rule's full id instead of a pointer; CurrentRule
 * turns the id of the selected row back into a rule, and Select finds the row of a rule after a
 * rebuild.
 */
#include "client/dialogs/QLX_SearchRules.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "client/widgets/QLX_GuiPrompt.h"
#include "client/dialogs/QLX_SearchRuleDlg.h"
#include "common/rules/QLX_SearchRuleValue.h"

namespace {

QToolButton *Button(QWidget *parent, const char *text, const char *icon)
{
    auto *button = new QToolButton(parent);
    button->setText(QString::fromUtf8(text));
    button->setIcon(QIcon(QString::fromUtf8(icon)));
    button->setIconSize(QSize(16, 16));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setFixedHeight(24);
    button->setMinimumWidth(60);
    return button;
}

// Builds the key that ties a row to its rule; empty when the id cannot be built.
QString FullId(QLX_SearchRule *rule)
{
    char id[256];
    if (!rule->BuildFullId(id, sizeof id, nullptr))
        return QString();
    return QString::fromUtf8(id);
}

} // namespace

QLX_SearchRules::QLX_SearchRules(QWidget *parent, QLX_OrvConfig *, QLX_OrvConfigUser *user, QLX_SearchRuleList *rules,
                                 std::uint32_t, const char *title, std::uint32_t)
    : QWidget(parent), m_pUser(user), m_pBound(rules)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_pGroup = new QGroupBox(QString::fromUtf8(title ? title : ""), this);
    outer->addWidget(m_pGroup);
    auto *layout = new QVBoxLayout(m_pGroup);

    auto *top = new QHBoxLayout();
    m_pMatch = new QComboBox(m_pGroup);
    m_pMatch->addItem(QStringLiteral("Files That Match"), 1);
    m_pMatch->addItem(QStringLiteral("Files That Do Not Match"), 0);
    m_pLogic = new QComboBox(m_pGroup);
    m_pLogic->addItem(QStringLiteral("All Rules (AND)"), 1);
    m_pLogic->addItem(QStringLiteral("Any Rule (OR)"), 0);
    for (QComboBox *box : {m_pMatch, m_pLogic}) {
        box->setFixedHeight(24);
        // activated fires for the operator's choice, not for setCurrentIndex. With
        // currentIndexChanged, FillTree setting the first box would run LogicChanged and write the
        // second box's old value into m_Work before it had been shown.
        connect(box, SIGNAL(activated(int)), this, SLOT(LogicChanged(int)));
    }
    top->addWidget(m_pMatch, 1);
    top->addWidget(m_pLogic, 1);
    layout->addLayout(top);

    auto *middle = new QHBoxLayout();
    m_pTree = new QTreeWidget(m_pGroup);
    m_pTree->setColumnCount(1);
    m_pTree->header()->hide();
    m_pTree->setUniformRowHeights(true);
    m_pTree->setSortingEnabled(false);
    m_pTree->setAllColumnsShowFocus(true);
    connect(m_pTree, SIGNAL(itemDoubleClicked(QTreeWidgetItem *, int)), this, SLOT(EditRule()));
    middle->addWidget(m_pTree, 1);
    auto *buttons = new QVBoxLayout();
    QToolButton *add = Button(m_pGroup, "Add", ":/images/add_16px.png");
    QToolButton *nested = Button(m_pGroup, "Nested", ":/images/plugin_16px.png");
    QToolButton *edit = Button(m_pGroup, "Edit", ":/images/options_16px.png");
    QToolButton *del = Button(m_pGroup, "Delete", ":/images/close_16px.png");
    connect(add, SIGNAL(clicked()), this, SLOT(AddRule()));
    connect(nested, SIGNAL(clicked()), this, SLOT(AddNestedRules()));
    connect(edit, SIGNAL(clicked()), this, SLOT(EditRule()));
    connect(del, SIGNAL(clicked()), this, SLOT(DeleteRule()));
    for (QToolButton *b : {add, nested, edit, del}) {
        b->setMinimumWidth(80);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    middle->addLayout(buttons);
    layout->addLayout(middle, 1);
}

QLX_SearchRules::~QLX_SearchRules() {}

int QLX_SearchRules::UpdateWidget()
{
    const int copied = m_Work.CopyFrom(*m_pBound);
    // The tree is filled whether or not the copy succeeded, so it shows what m_Work holds in
    // either case.
    FillTree();
    return copied;
}

int QLX_SearchRules::UpdateSearchOperation()
{
    return m_pBound->CopyFrom(m_Work);
}

void QLX_SearchRules::FillTree()
{
    // Both boxes list the entry with value 1 first, so a set flag selects index 0 and a cleared
    // one index 1.
    m_pMatch->setCurrentIndex(m_Work.GetMatchRequired() ? 0 : 1);
    m_pLogic->setCurrentIndex(m_Work.GetRuleLogic() ? 0 : 1);
    // This drops the current row as well, so a caller that wants a rule selected has to call
    // Select afterwards.
    m_pTree->clear();
    AddBranch(nullptr, &m_Work);
    m_pTree->expandAll();
}

// Adds one row for each rule in list order and calls itself for a nested list, with that list's
// row as the new parent. A null parent puts the rows at the top level.
void QLX_SearchRules::AddBranch(QTreeWidgetItem *parent, QLX_SearchRuleList *list)
{
    for (auto *item = list->GetRuleList()->GetHead(); item; item = item->GetNext()) {
        QLX_SearchRule *rule = item->GetItem();
        char text[512];
        rule->BuildDescription(m_pUser, text, sizeof text);
        auto *row = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_pTree);
        row->setText(0, QString::fromUtf8(text));
        row->setData(0, Qt::UserRole, FullId(rule));
        if (rule->GetRuleType() == QLX_RULE_NESTED) {
            row->setIcon(0, QIcon(QStringLiteral(":/images/plugin_16px.png")));
            AddBranch(row, static_cast<QLX_SearchRuleList *>(rule));
        }
    }
}

QLX_SearchRule *QLX_SearchRules::CurrentRule(QLX_SearchRuleList **holder)
{
    *holder = &m_Work;
    QTreeWidgetItem *row = m_pTree->currentItem();
    // A row can be current without being selected, and then counts as no choice.
    if (!row || !row->isSelected())
        return nullptr;
    QLX_SearchRule *rule = nullptr;
    const QByteArray id = row->data(0, Qt::UserRole).toString().toUtf8();
    // The full id is resolved from the top list down. If that fails, the caller gets null and the
    // top list as holder.
    if (!m_Work.GetRuleById(id.constData(), 0, &rule) || !rule)
        return nullptr;
    *holder = rule->GetParent() ? rule->GetParent() : &m_Work;
    return rule;
}

QLX_SearchRuleList *QLX_SearchRules::TargetList()
{
    QLX_SearchRuleList *holder = nullptr;
    QLX_SearchRule *rule = CurrentRule(&holder);
    // For a nested list the holder would be the list around it, so the list itself is returned and
    // new rules become its children.
    if (rule && rule->GetRuleType() == QLX_RULE_NESTED)
        return static_cast<QLX_SearchRuleList *>(rule);
    return holder;
}

void QLX_SearchRules::Select(QLX_SearchRule *rule)
{
    const QString id = rule ? FullId(rule) : QString();
    for (QTreeWidgetItemIterator it(m_pTree); *it; ++it)
        if ((*it)->data(0, Qt::UserRole).toString() == id) {
            m_pTree->setCurrentItem(*it);
            return;
        }
}

void QLX_SearchRules::AddRule()
{
    // The target comes from the selection as it stands before the dialog opens.
    QLX_SearchRuleList *target = TargetList();
    QLX_SearchRuleDlg dlg(this, "Add Rule", nullptr, 0);
    if (QLX_GuiPrompt::Get()->Exec(&dlg) != QDialog::Accepted)
        return;
    QLX_SearchRule *rule = dlg.TakeRule();
    if (rule && target->AppendRule(rule)) {
        // The new rule has no row until the tree is rebuilt, so FillTree must come before Select.
        FillTree();
        Select(rule);
    }
}

void QLX_SearchRules::AddNestedRules()
{
    QLX_SearchRuleList *target = TargetList();
    QLX_SearchRuleDlg dlg(this, "Add Nested Rules", nullptr, 1);
    if (QLX_GuiPrompt::Get()->Exec(&dlg) != QDialog::Accepted)
        return;
    QLX_SearchRule *rule = dlg.TakeRule();
    if (rule && target->AppendRule(rule)) {
        FillTree();
        // Selecting the new, still empty list makes it the target of the next Add.
        Select(rule);
    }
}

// Edits the selected rule through a scratch rule made by the dialog. A nested list is changed in
// place; a single rule is replaced by a new one, since the edit may have changed its kind.
void QLX_SearchRules::EditRule()
{
    QLX_SearchRuleList *holder = nullptr;
    QLX_SearchRule *rule = CurrentRule(&holder);
    if (!rule)
        return;
    const bool nested = rule->GetRuleType() == QLX_RULE_NESTED;
    QLX_SearchRuleDlg dlg(this, "Edit Rule", rule, nested ? 1 : 0);
    if (QLX_GuiPrompt::Get()->Exec(&dlg) != QDialog::Accepted)
        return;
    QLX_SearchRule *edited = dlg.TakeRule();
    if (!edited)
        return;
    if (nested) {
        // A nested list keeps its rules; only its logic and sense change.
        auto *list = static_cast<QLX_SearchRuleList *>(rule);
        auto *with = static_cast<QLX_SearchRuleList *>(edited);
        list->SetRuleLogic(with->GetRuleLogic());
        list->SetMatchRequired(with->GetMatchRequired());
        // The scratch list only carried the two settings, so it is destroyed once they are copied.
        edited->Destroy();
        FillTree();
        Select(rule);
        return;
    }
    // The edited rule takes the old one's place and id.
    const std::uint32_t id = rule->GetRuleId();
    // The position is read before DeleteRule, while the old rule is still in the list to be found.
    const std::uint32_t pos = holder->GetRuleList()->GetItemPos(id);
    auto *from = dynamic_cast<QLX_SearchRuleValue *>(edited);
    QLX_SearchRule *placed = nullptr;
    // The order matters: an edited rule that is not a value rule stops here before anything is
    // deleted, and the old rule must be out before AddRule reuses its id.
    if (!from || !holder->DeleteRule(id) || !holder->AddRule(nullptr, edited->GetRuleType(), &placed, pos, id) ||
        !placed) {
        edited->Destroy();
        FillTree();
        return;
    }
    auto *to = static_cast<QLX_SearchRuleValue *>(placed);
    // AddRule created an empty rule of the edited kind, so the operator, values and units are
    // copied over. The scratch rule must live until this is done.
    to->SetOperator(from->GetOperator());
    to->SetValues(from->GetValue(), from->GetValue2(), from->GetUnits());
    edited->Destroy();
    FillTree();
    Select(placed);
}

void QLX_SearchRules::DeleteRule()
{
    QLX_SearchRuleList *holder = nullptr;
    QLX_SearchRule *rule = CurrentRule(&holder);
    if (!rule)
        return;
    // DeleteRule takes the rule's own id within its holder, unlike the full id in the row, so it
    // must be called on the holder and not on m_Work.
    holder->DeleteRule(rule->GetRuleId());
    FillTree();
}

void QLX_SearchRules::LogicChanged(int)
{
    // Serves both boxes and stores both settings each time, so it need not know which one changed.
    m_Work.SetMatchRequired(m_pMatch->currentData().toInt());
    m_Work.SetRuleLogic(m_pLogic->currentData().toUInt());
}
