/*
 * Edits a trigger that repeats after a number of minutes or hours. The number comes from a spin
 * box limited to 1 to 1000, and the unit is the index of the combo box, so neither needs a check
 * before storing.
 */
#include "client/dialogs/QLX_SyncTriggerViewPeriodic.h"

#include <QComboBox>
#include <QSpinBox>

#include "common/model/QLX_SyncTrigger.h"

QLX_SyncTriggerViewPeriodic::QLX_SyncTriggerViewPeriodic(QLX_SyncTriggerDlg *parent, QLX_SyncTrigger *trigger)
    : QLX_SyncTriggerView(parent, trigger)
{
    AddLabel("Execute File Sync Command Periodically Every:");
    m_pValue = new QSpinBox(this);
    m_pValue->setFixedHeight(24);
    m_pValue->setValue(10);
    m_pValue->setRange(1, 1000);
    m_Layout.addWidget(m_pValue, 0);
    m_pUnits = new QComboBox(this);
    m_pUnits->setFixedHeight(24);
    // The item's index is the units value that UpdateView stores, so the order of these two items
    // must not change.
    m_pUnits->addItem(QStringLiteral("Minutes"));
    m_pUnits->addItem(QStringLiteral("Hours"));
    m_Layout.addWidget(m_pUnits, 0);
    m_Layout.addStretch(1);
}

int QLX_SyncTriggerViewPeriodic::FillView()
{
    const std::uint32_t value = m_pTrigger->GetTimeValue();
    // Compared while unsigned, because a very large value could turn negative in the cast. A
    // stored 5000 shows as 1000, and a 0 is raised to 1 by the box's range.
    m_pValue->setValue(value > 1000 ? 1000 : static_cast<int>(value));
    const std::uint32_t units = m_pTrigger->GetTimeUnits();
    m_pUnits->setCurrentIndex(units < 2 ? static_cast<int>(units) : -1);
    return 1;
}

int QLX_SyncTriggerViewPeriodic::UpdateView()
{
    m_pTrigger->SetType(QLX_TRIGGER_PERIODIC);
    m_pTrigger->SetTimeValue(static_cast<std::uint32_t>(m_pValue->value()));
    const int units = m_pUnits->currentIndex();
    // Units that FillView did not know leave the combo at -1; they are stored as minutes unless
    // the user picks one.
    m_pTrigger->SetTimeUnits(units < 0 ? QLX_TRIGGER_MINUTES : static_cast<std::uint32_t>(units));
    return 1;
}
