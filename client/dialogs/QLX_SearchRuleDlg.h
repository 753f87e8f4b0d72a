#pragma once

#include <QDialog>
#include <cstdint>

class QComboBox;
class QLabel;
class QLineEdit;
class QLX_SearchRule;

// The modal editor of one file-matching rule: its kind, operator, values
// and units, or, for a nested list, its logic and match sense. The kinds,
// operators and units come from the rule classes' own tables (the ones the
// web's rule pages use). Ok checks a scratch rule with the rule's own
// IsValid and shows its reason; the caller then takes the rule with
// TakeRule. GUI thread only.
class QLX_SearchRuleDlg : public QDialog
{
    Q_OBJECT
public:
    // rule (may be null for a new rule) presets the fields; not owned.
    // nested 1 edits a nested list (kind fixed).
    QLX_SearchRuleDlg(QWidget *parent, const char *title, const QLX_SearchRule *rule, int nested);
    ~QLX_SearchRuleDlg() override;

    // After acceptance: the checked rule, owned by the caller from then on
    // (null before, or when taken already).
    QLX_SearchRule *TakeRule();

    QComboBox *GetKindCombo() const { return m_pKind; }
    QComboBox *GetOperatorCombo() const { return m_pOperator; }
    QComboBox *GetValueEdit() const { return m_pValue; }
    QLineEdit *GetValue2Edit() const { return m_pValue2; }
    QComboBox *GetUnitsCombo() const { return m_pUnits; }

public slots:
    void KindChanged(int index);
    void Accept();

private:
    std::uint32_t CurrentKind() const;
    QLX_SearchRule *BuildRule(QString *problem) const;

    int m_Nested;
    QComboBox *m_pKind = nullptr;
    QLabel *m_pOperatorLabel = nullptr;
    QComboBox *m_pOperator = nullptr;
    QLabel *m_pValueLabel = nullptr;
    QComboBox *m_pValue = nullptr;
    QLabel *m_pValue2Label = nullptr;
    QLineEdit *m_pValue2 = nullptr;
    QLabel *m_pUnitsLabel = nullptr;
    QComboBox *m_pUnits = nullptr;
    QComboBox *m_pLogic = nullptr;
    QComboBox *m_pMatch = nullptr;
    QLX_SearchRule *m_pResult = nullptr;
};
