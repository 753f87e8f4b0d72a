/*
 * Lets the operator compose one search rule and hands it over as a new object. The constructor
 * builds one of two forms, chosen by nested: logic and match sense for a list, or kind, operator,
 * values and units for a single rule. In the single form KindChanged refills the dependent lists
 * and shows or hides fields, and what it hides BuildRule leaves out of the values. Accept calls
 * BuildRule, keeps the result in m_pResult and closes the dialog, after which TakeRule passes it
 * on. The rule given to the constructor is only read.
 */
#include "client/dialogs/QLX_SearchRuleDlg.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "client/widgets/QLX_ToolButton.h"
#include "client/widgets/QLX_GuiPrompt.h"
#include "common/rules/QLX_SearchRuleAttr.h"
#include "common/rules/QLX_SearchRuleCategory.h"
#include "common/rules/QLX_SearchRuleDate.h"
#include "common/rules/QLX_SearchRuleExif.h"
#include "common/rules/QLX_SearchRuleFactory.h"
#include "common/rules/QLX_SearchRuleList.h"
#include "common/rules/QLX_SearchRuleSize.h"
#include "common/rules/QLX_SearchRuleValue.h"

namespace {

// Operators are tried by number from 0, so this bound relies on QLX_RULE_OP_WILDCARD being the
// highest; one numbered above it would not be offered.
constexpr std::uint32_t kOperatorCount = QLX_RULE_OP_WILDCARD + 1;

bool IsAgeKind(std::uint32_t kind)
{
    // A range test, so the time kinds must stay numbered in one run between these two.
    return kind >= QLX_RULE_ACCESS_TIME && kind <= QLX_RULE_MOD_TIME;
}

// Unit names of a kind from its class's table; empty when it has none.
QStringList UnitsOf(std::uint32_t kind)
{
    QStringList units;
    const char *(*name)(std::uint32_t) = nullptr;
    if (kind == QLX_RULE_FILE_SIZE)
        name = QLX_SearchRuleSize::GetUnitName;
    else if (IsAgeKind(kind))
        name = QLX_SearchRuleDate::GetUnitName;
    // The table ends at its first null name. A kind without units leaves the function pointer
    // null, so the loop does not start and the list stays empty.
    for (std::uint32_t i = 0; name && name(i); i++)
        units << QString::fromUtf8(name(i));
    return units;
}

// Values to pick from for kinds with a fixed vocabulary.
QStringList SuggestionsOf(std::uint32_t kind)
{
    QStringList values;
    if (kind == QLX_RULE_CATEGORY)
        for (std::uint32_t i = 0; QLX_SearchRuleCategory::GetCategoryName(i); i++)
            values << QString::fromUtf8(QLX_SearchRuleCategory::GetCategoryName(i));
    if (kind == QLX_RULE_EXIF_TAG)
        for (std::uint32_t i = 0; QLX_SearchRuleExif::GetTagName(i); i++)
            values << QString::fromUtf8(QLX_SearchRuleExif::GetTagName(i));
    // The letters are single characters, so this table ends at a zero character where the two
    // above end at a null pointer.
    if (kind == QLX_RULE_ATTRIBUTES)
        for (std::uint32_t i = 0; QLX_SearchRuleAttr::GetAttrLetter(i); i++)
            values << QString(QChar::fromLatin1(QLX_SearchRuleAttr::GetAttrLetter(i)));
    return values;
}

// What the second value means for a kind; empty when it takes none.
QString Value2Label(std::uint32_t kind, std::uint32_t op)
{
    // The kind is tested before the operator, so a binary or EXIF rule keeps its own label even
    // with the operators that would otherwise show "To:".
    if (kind == QLX_RULE_BINARY)
        return QStringLiteral("Position:");
    if (kind == QLX_RULE_EXIF_TAG)
        return QStringLiteral("Tag Text:");
    if (op == QLX_RULE_OP_IN || op == QLX_RULE_OP_NI)
        return QStringLiteral("To:");
    return QString();
}

} // namespace

QLX_SearchRuleDlg::QLX_SearchRuleDlg(QWidget *parent, const char *title, const QLX_SearchRule *rule, int nested)
    : QDialog(parent), m_Nested(nested)
{
    setModal(true);
    setWindowTitle(QString::fromUtf8(title ? title : ""));
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout();
    layout->addLayout(form);

    // Only the chosen form's widgets are created. The other form's pointers stay null, and
    // CurrentKind and KindChanged recognise a nested list by the null m_pKind.
    if (nested) {
        const auto *list = dynamic_cast<const QLX_SearchRuleList *>(rule);
        m_pLogic = new QComboBox(this);
        m_pLogic->addItem(QStringLiteral("All Rules Must Match (AND)"), 1);
        m_pLogic->addItem(QStringLiteral("Any Rule May Match (OR)"), 0);
        // Index 1 is the OR entry. A null rule, or one that is not a list, gives index 0 in both
        // boxes: AND, files that match.
        m_pLogic->setCurrentIndex(list && list->GetRuleLogic() == 0 ? 1 : 0);
        m_pMatch = new QComboBox(this);
        m_pMatch->addItem(QStringLiteral("Files That Match"), 1);
        m_pMatch->addItem(QStringLiteral("Files That Do Not Match"), 0);
        m_pMatch->setCurrentIndex(list && !list->GetMatchRequired() ? 1 : 0);
        form->addRow(QStringLiteral("Logic:"), m_pLogic);
        form->addRow(QStringLiteral("Select:"), m_pMatch);
    } else {
        m_pKind = new QComboBox(this);
        QLX_SearchRuleFactory factory(1);
        for (auto *item = factory.GetRuleList()->GetHead(); item; item = item->GetNext()) {
            const std::uint32_t type = item->GetItem()->RuleType;
            if (type != QLX_RULE_NESTED)
                m_pKind->addItem(QString::fromUtf8(QLX_SearchRule::GetRuleTypeMenuName(type)), type);
        }
        m_pOperator = new QComboBox(this);
        m_pValue = new QComboBox(this);
        m_pValue->setEditable(true);
        // Keeps text typed by the operator from being added to the suggestions when Enter is
        // pressed.
        m_pValue->setInsertPolicy(QComboBox::NoInsert);
        m_pValue2 = new QLineEdit(this);
        m_pUnits = new QComboBox(this);
        m_pOperatorLabel = new QLabel(QStringLiteral("Operator:"), this);
        m_pValueLabel = new QLabel(QStringLiteral("Value:"), this);
        m_pValue2Label = new QLabel(this);
        m_pUnitsLabel = new QLabel(QStringLiteral("Units:"), this);
        form->addRow(QStringLiteral("Rule:"), m_pKind);
        form->addRow(m_pOperatorLabel, m_pOperator);
        form->addRow(m_pValueLabel, m_pValue);
        form->addRow(m_pValue2Label, m_pValue2);
        form->addRow(m_pUnitsLabel, m_pUnits);
        // Both boxes call the same slot, which tells them apart by sender().
        connect(m_pKind, SIGNAL(currentIndexChanged(int)), this, SLOT(KindChanged(int)));
        connect(m_pOperator, SIGNAL(currentIndexChanged(int)), this, SLOT(KindChanged(int)));

        const auto *value = dynamic_cast<const QLX_SearchRuleValue *>(rule);
        int kindIndex = value ? m_pKind->findData(value->GetRuleType()) : 0;
        m_pKind->setCurrentIndex(kindIndex < 0 ? 0 : kindIndex);
        // Needed because setCurrentIndex emits nothing when the index is already current, as with
        // the first kind; the dependent lists would then stay empty. Called directly there is no
        // sender, so the slot does its full rebuild.
        KindChanged(0);
        if (value) {
            // The presets follow KindChanged because the operator and unit lists must be filled
            // before an entry can be found in them. An operator the kind does not offer leaves the
            // first one selected.
            const int op = m_pOperator->findData(value->GetOperator());
            if (op >= 0)
                m_pOperator->setCurrentIndex(op);
            m_pValue->setEditText(QString::fromUtf8(value->GetValue()));
            m_pValue2->setText(QString::fromUtf8(value->GetValue2()));
            // The unit number is the index in the list. For a kind without units the count is 0,
            // so nothing is selected.
            if (value->GetUnits() < static_cast<std::uint32_t>(m_pUnits->count()))
                m_pUnits->setCurrentIndex(static_cast<int>(value->GetUnits()));
        }
    }
    layout->addStretch(1);
    auto *row = new QHBoxLayout();
    row->addStretch(1);
    auto *ok = new QLX_ToolButton(this, "Ok", 60);
    auto *cancel = new QLX_ToolButton(this, "Cancel", 60);
    connect(ok, SIGNAL(clicked()), this, SLOT(Accept()));
    connect(cancel, SIGNAL(clicked()), this, SLOT(reject()));
    row->addWidget(ok);
    row->addWidget(cancel);
    layout->addLayout(row);
    resize(380, nested ? 120 : 210);
}

QLX_SearchRuleDlg::~QLX_SearchRuleDlg()
{
    // Covers a result that was accepted but not taken; TakeRule clears the pointer, so a rule
    // handed over is not destroyed here.
    QLX_Destroy(m_pResult);
}

std::uint32_t QLX_SearchRuleDlg::CurrentKind() const
{
    return m_pKind ? static_cast<std::uint32_t>(m_pKind->currentData().toUInt()) : QLX_RULE_NESTED;
}

void QLX_SearchRuleDlg::KindChanged(int)
{
    if (!m_pKind)
        return;
    const std::uint32_t kind = CurrentKind();
    // Rebuild the operator list for the kind, keeping the operator chosen
    // when the new kind offers it too.
    const QVariant chosen = m_pOperator->currentData();
    // A change of operator only affects which fields are visible, so the lists are rebuilt just
    // for the other callers.
    if (sender() != m_pOperator) {
        // Clearing and filling the box changes its current index, which would call this slot again
        // with a half-built list.
        m_pOperator->blockSignals(true);
        m_pOperator->clear();
        for (std::uint32_t op = 0; op < kOperatorCount; op++)
            if (QLX_SearchRuleFactory::IsOperatorOfType(kind, op) && *QLX_SearchRule::GetOpDescriptor(op))
                m_pOperator->addItem(QString::fromUtf8(QLX_SearchRule::GetOpDescriptor(op)), op);
        const int keep = chosen.isValid() ? m_pOperator->findData(chosen) : -1;
        m_pOperator->setCurrentIndex(keep < 0 ? 0 : keep);
        m_pOperator->blockSignals(false);

        // Clearing the box drops the typed text and the new suggestions may put their first entry
        // in its place, so the text is saved and set again.
        const QString text = m_pValue->currentText();
        m_pValue->clear();
        m_pValue->addItems(SuggestionsOf(kind));
        m_pValue->setEditText(text);
        const int unit = m_pUnits->currentIndex();
        m_pUnits->clear();
        m_pUnits->addItems(UnitsOf(kind));
        // The unit is kept by position, not by name: index 2 stays when the new kind has four
        // units and falls back to 0 when it has two.
        m_pUnits->setCurrentIndex(unit >= 0 && unit < m_pUnits->count() ? unit : 0);
    }
    const std::uint32_t op = static_cast<std::uint32_t>(m_pOperator->currentData().toUInt());
    // The operators from TODAY to YEAR take no value. Their numbers must stay in one run for this
    // test to hold.
    const bool takesValue = op < QLX_RULE_OP_TODAY || op > QLX_RULE_OP_YEAR;
    const QString second = Value2Label(kind, op);
    m_pValueLabel->setVisible(takesValue);
    m_pValue->setVisible(takesValue);
    m_pValue2Label->setText(second);
    m_pValue2Label->setVisible(takesValue && !second.isEmpty());
    m_pValue2->setVisible(takesValue && !second.isEmpty());
    m_pUnitsLabel->setVisible(takesValue && m_pUnits->count() > 0);
    m_pUnits->setVisible(takesValue && m_pUnits->count() > 0);
}

QLX_SearchRule *QLX_SearchRuleDlg::BuildRule(QString *problem) const
{
    QLX_SearchRule *rule = QLX_SearchRuleFactory::CreateRuleOfType(CurrentKind());
    if (!rule) {
        *problem = QStringLiteral("Cannot create the rule.");
        return nullptr;
    }
    if (m_Nested) {
        // The cast rests on CurrentKind answering QLX_RULE_NESTED when there is no kind box. A
        // list is returned without the IsValid check below.
        auto *list = static_cast<QLX_SearchRuleList *>(rule);
        list->SetRuleLogic(m_pLogic->currentData().toUInt());
        list->SetMatchRequired(m_pMatch->currentData().toInt());
        return rule;
    }
    auto *value = dynamic_cast<QLX_SearchRuleValue *>(rule);
    const std::uint32_t op = static_cast<std::uint32_t>(m_pOperator->currentData().toUInt());
    // isVisibleTo asks whether the field would show with the dialog open, so it does not depend on
    // the dialog being on screen. A hidden field gives an empty value, which keeps text left over
    // from another kind out of the rule.
    const QByteArray v1 = m_pValue->isVisibleTo(this) ? m_pValue->currentText().toUtf8() : QByteArray();
    const QByteArray v2 = m_pValue2->isVisibleTo(this) ? m_pValue2->text().toUtf8() : QByteArray();
    // An empty unit box has index -1, which is stored as unit 0.
    const std::uint32_t units = m_pUnits->currentIndex() < 0 ? 0 : static_cast<std::uint32_t>(m_pUnits->currentIndex());
    value->SetOperator(op);
    value->SetValues(v1.constData(), v2.constData(), units);
    // Zeroed so that a check that writes no reason leaves an empty string, and the general message
    // is shown instead.
    char reason[256] = {};
    if (!value->IsValid(reason, sizeof reason)) {
        *problem = QString::fromUtf8(*reason ? reason : "The rule is not valid.");
        rule->Destroy();
        return nullptr;
    }
    return rule;
}

void QLX_SearchRuleDlg::Accept()
{
    QString problem;
    QLX_SearchRule *rule = BuildRule(&problem);
    // A refused rule leaves the dialog open with the fields as typed, so the operator can correct
    // them.
    if (!rule) {
        QLX_GuiPrompt::Get()->Message(this, QLX_GuiPrompt::Information, QStringLiteral("Message"), problem);
        return;
    }
    QLX_Destroy(m_pResult);
    m_pResult = rule;
    accept();
}

QLX_SearchRule *QLX_SearchRuleDlg::TakeRule()
{
    QLX_SearchRule *rule = m_pResult;
    m_pResult = nullptr;
    return rule;
}
