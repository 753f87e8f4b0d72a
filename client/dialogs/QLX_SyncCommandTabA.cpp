/*
 * Edits the thread counts, sync depth, performance mode and preview switch of a sync command. The
 * constructor looks at the command's type to decide which rows to build, FillTab loads the values
 * and UpdateTab stores them. Stored counts may lie outside what a box can show, so FillTab clamps
 * them and remembers the shown sync level for UpdateTab to compare.
 */
#include "client/dialogs/QLX_SyncCommandTabA.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSpinBox>

#include "common/model/QLX_SyncCommand.h"

namespace {

QLabel *Label(QWidget *parent, const char *text)
{
    auto *label = new QLabel(QString::fromUtf8(text), parent);
    label->setFixedHeight(24);
    return label;
}

QSpinBox *Spin(QWidget *parent, int high)
{
    auto *box = new QSpinBox(parent);
    box->setFixedHeight(24);
    box->setValue(1);
    // The range starts at 1, so a count of zero cannot be entered.
    box->setRange(1, high);
    return box;
}

// A stored count shown as the nearest bound of the box's range.
int Clamp(std::uint32_t value, const QSpinBox *box)
{
    // The comparison is unsigned, so a huge count is not taken for a negative one. In a box of 1
    // to 32, 0 gives 1, 40 gives 32 and 4294967295 also gives 32.
    if (value < static_cast<std::uint32_t>(box->minimum()))
        return box->minimum();
    if (value > static_cast<std::uint32_t>(box->maximum()))
        return box->maximum();
    return static_cast<int>(value);
}

} // namespace

QLX_SyncCommandTabA::QLX_SyncCommandTabA(QWidget *parent, QLX_OrvConfig *product, QLX_SyncConfigUser *user,
                                         QLX_SyncCommand *command)
    : QLX_SyncCommandTab(parent), m_pProduct(product), m_pUser(user)
{
    setLayout(&m_Layout);
    // Counts the rows as they are added, so leaving out the optional one leaves no gap.
    int row = 0;
    m_pSyncWorkersLabel = Label(this, "File Sync Threads:");
    m_pSyncWorkersLabel->setFixedSize(150, 24);
    m_pSyncWorkers = Spin(this, 32);
    m_Layout.addWidget(m_pSyncWorkersLabel, row, 0);
    m_Layout.addWidget(m_pSyncWorkers, row++, 1);
    m_pScanWorkersLabel = Label(this, "Dir Scan Threads:");
    m_pScanWorkers = Spin(this, 32);
    m_Layout.addWidget(m_pScanWorkersLabel, row, 0);
    m_Layout.addWidget(m_pScanWorkers, row++, 1);
    // The levels box is made for this command type alone, which is why FillTab and UpdateTab test
    // its pointer first.
    if (command->GetType() == QLX_COMMAND_RTD) {
        m_pSyncLevelsLabel = Label(this, "Real-Time Sync Levels:");
        m_pSyncLevels = Spin(this, 4);
        m_Layout.addWidget(m_pSyncLevelsLabel, row, 0);
        m_Layout.addWidget(m_pSyncLevels, row++, 1);
    }
    m_pPerfModeLabel = Label(this, "Performance Mode:");
    m_pPerfMode = new QComboBox(this);
    m_pPerfMode->setFixedHeight(24);
    m_pPerfMode->addItems({QStringLiteral("Full Speed"), QStringLiteral("Medium Speed"), QStringLiteral("Low Speed")});
    m_Layout.addWidget(m_pPerfModeLabel, row, 0);
    m_Layout.addWidget(m_pPerfMode, row++, 1);
    m_pPreviewLabel = Label(this, "Sync Preview Mode:");
    m_pPreview = new QCheckBox(QStringLiteral("Execute Command in the Sync Preview Mode"), this);
    m_pPreview->setFixedHeight(24);
    m_Layout.addWidget(m_pPreviewLabel, row, 0);
    m_Layout.addWidget(m_pPreview, row++, 1);
    // The empty row after the last one takes the spare height and keeps the others together at the
    // top.
    m_Layout.setRowStretch(row, 1);
}

int QLX_SyncCommandTabA::FillTab(QLX_SyncCommand *command)
{
    m_pSyncWorkers->setValue(Clamp(command->GetSyncWorkers(), m_pSyncWorkers));
    m_pScanWorkers->setValue(Clamp(command->GetScanWorkers(), m_pScanWorkers));
    if (m_pSyncLevels) {
        m_pSyncLevels->setValue(Clamp(command->GetSyncLevels(), m_pSyncLevels));
        // Read back after clamping: a stored 10 is shown and remembered as 4. If the box still
        // says 4, UpdateTab leaves the 10 alone; if the operator picks 2, it stores 2.
        m_ShownSyncLevels = m_pSyncLevels->value();
    }
    const std::uint32_t mode = command->GetPerfMode();
    // The mode is the index in the list, 0 to 2. A higher number shows no choice at all.
    m_pPerfMode->setCurrentIndex(mode < 3 ? static_cast<int>(mode) : -1);
    m_pPreview->setChecked(command->GetPreviewMode() != 0);
    return 1;
}

int QLX_SyncCommandTabA::UpdateTab(QLX_SyncCommand *command)
{
    command->SetSyncWorkers(static_cast<std::uint32_t>(m_pSyncWorkers->value()));
    command->SetScanWorkers(static_cast<std::uint32_t>(m_pScanWorkers->value()));
    // The default "every level" is beyond the box's 1..4: a box left as
    // shown keeps the stored value rather than cutting the copy depth to 4.
    if (m_pSyncLevels && m_pSyncLevels->value() != m_ShownSyncLevels)
        command->SetSyncLevels(static_cast<std::uint32_t>(m_pSyncLevels->value()));
    const int mode = m_pPerfMode->currentIndex();
    // No choice is stored as 0, Full Speed.
    command->SetPerfMode(mode < 0 ? 0 : static_cast<std::uint32_t>(mode));
    command->SetPreviewMode(m_pPreview->isChecked() ? 1 : 0);
    return 1;
}
