/*
 * Builds the dialog that edits one trigger and keeps a child view matching the type chosen in the
 * combo box. The constructor makes the frame without a view; FillDialog selects the trigger's
 * type, and from then on a change of the combo goes through TriggerTypeChanged, which swaps the
 * view and fills it from the trigger. Ok closes the dialog only after the view has checked its
 * widgets. The trigger itself is written later, when the caller runs UpdateTrigger while the
 * dialog and its view still exist.
 */
#include "client/dialogs/QLX_SyncTriggerDlg.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QVariant>

#include "client/widgets/QLX_ToolButton.h"
#include "client/dialogs/QLX_SyncTriggerViewDaily.h"
#include "client/dialogs/QLX_SyncTriggerViewMonthly.h"
#include "client/dialogs/QLX_SyncTriggerViewPeriodic.h"
#include "client/dialogs/QLX_SyncTriggerViewSingle.h"
#include "client/dialogs/QLX_SyncTriggerViewWeekly.h"
#include "common/base/QLX_Report.h"
#include "common/model/QLX_SyncTrigger.h"

// __LINE__ expands where REPORT is used, so a report carries the line of its call and not of this
// definition.
#define REPORT QLX_GetReportFunction("QLX_SyncTriggerDlg", __LINE__)

namespace {

struct TypeRow {
    std::uint32_t type;
    const char *text;
    const char *icon;
};
const TypeRow kTypes[] = {
    {QLX_TRIGGER_PERIODIC, "Execute File Sync Command Periodically", ":/images/time_16px.png"},
    {QLX_TRIGGER_DAILY, "Execute File Sync Command Every Day", ":/images/time_16px.png"},
    {QLX_TRIGGER_WEEKLY, "Execute File Sync Command Weekly", ":/images/date_16px.png"},
    {QLX_TRIGGER_MONTHLY, "Execute File Sync Command Monthly", ":/images/date_16px.png"},
    {QLX_TRIGGER_SINGLE, "Execute File Sync Command One Time Only", ":/images/date_16px.png"},
};

} // namespace

QLX_SyncTriggerDlg::QLX_SyncTriggerDlg(QWidget *parent, QLX_SyncTrigger *trigger, const char *caption)
    : QDialog(parent), m_pTrigger(trigger)
{
    setLayout(&m_Layout);
    setModal(true);
    setWindowTitle(QString::fromUtf8(caption ? caption : ""));

    m_pType = new QComboBox(this);
    m_pType->setFixedHeight(24);
    // Connected before the items exist: adding the first one moves the combo from index -1 to 0
    // and emits the signal, but m_ViewsAllowed is still 0, so the slot returns without building a
    // view.
    connect(m_pType, SIGNAL(currentIndexChanged(int)), this, SLOT(TriggerTypeChanged(int)));
    for (const auto &t : kTypes)
        m_pType->addItem(QIcon(QString::fromUtf8(t.icon)), QString::fromUtf8(t.text),
                         QVariant::fromValue<qulonglong>(t.type));
    m_Layout.addWidget(m_pType, 0);

    auto *line = new QFrame(this);
    line->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    line->setFixedHeight(10);
    m_Layout.addWidget(line);

    auto *row = new QHBoxLayout();
    row->addStretch();
    m_pOk = new QLX_ToolButton(this, "Ok", 60);
    m_pCancel = new QLX_ToolButton(this, "Cancel", 60);
    connect(m_pOk, SIGNAL(clicked()), this, SLOT(Accept()));
    connect(m_pCancel, SIGNAL(clicked()), this, SLOT(reject()));
    row->addWidget(m_pOk);
    row->addWidget(m_pCancel);
    m_Layout.addLayout(row);
    m_pCancel->setFocus();

    // Larger than the original 292 x 190: the type texts and a week of
    // day rows need the room at the usual Linux font sizes.
    setFixedSize(380, 280);
}

QLX_SyncTriggerDlg::~QLX_SyncTriggerDlg()
{
    // The destructor body runs before the members go, so the view is removed while m_Layout still
    // exists. Deleting a child also takes it off the dialog's child list, so QWidget does not
    // delete it a second time.
    delete m_pView;
}

int QLX_SyncTriggerDlg::FillDialog()
{
    m_pType->setCurrentIndex(-1);
    // A type that is not in kTypes leaves the combo at -1, without a selection.
    for (int i = 0; i < m_pType->count(); i++)
        if (m_pType->itemData(i, Qt::UserRole).toULongLong() == m_pTrigger->GetType())
            m_pType->setCurrentIndex(i);
    m_ViewsAllowed = 1;
    // Called directly because on the first fill the index changes above were ignored while
    // m_ViewsAllowed was 0.
    TriggerTypeChanged(m_pType->currentIndex());
    return 1;
}

void QLX_SyncTriggerDlg::TriggerTypeChanged(int)
{
    if (!m_ViewsAllowed)
        return;
    const int index = m_pType->currentIndex();
    // Without a selection the type is taken as 0, the number of the periodic view.
    const qulonglong type = index < 0 ? 0 : m_pType->itemData(index, Qt::UserRole).toULongLong();
    // The old view goes first, with any edits not yet stored, since the next one loads from the
    // trigger. Its deletion also takes it out of m_Layout, so position 1 is free again. The
    // pointer is cleared because the default case returns without a new view.
    delete m_pView;
    m_pView = nullptr;
    switch (type) {
    case QLX_TRIGGER_PERIODIC:
        m_pView = new QLX_SyncTriggerViewPeriodic(this, m_pTrigger);
        break;
    case QLX_TRIGGER_DAILY:
        m_pView = new QLX_SyncTriggerViewDaily(this, m_pTrigger);
        break;
    case QLX_TRIGGER_WEEKLY:
        m_pView = new QLX_SyncTriggerViewWeekly(this, m_pTrigger);
        break;
    case QLX_TRIGGER_MONTHLY:
        m_pView = new QLX_SyncTriggerViewMonthly(this, m_pTrigger);
        break;
    case QLX_TRIGGER_SINGLE:
        m_pView = new QLX_SyncTriggerViewSingle(this, m_pTrigger);
        break;
    default:
        REPORT(5, "QLX_SyncTriggerDlg::TriggerTypeChanged: invalid trigger mode - %llu", type);
        return;
    }
    if (!m_pView) {
        REPORT(5, "QLX_SyncTriggerDlg::TriggerTypeChanged: cannot create trigger view widget");
        return;
    }
    m_pView->FillView();
    // Position 1 lies between the combo at 0 and the separator line; stretch 1 gives the view the
    // spare height.
    m_Layout.insertWidget(1, m_pView, 1);
}

void QLX_SyncTriggerDlg::Accept()
{
    if (!m_pView) {
        REPORT(5, "QLX_SyncTriggerDlg::Accept: trigger view widget is not set");
        return;
    }
    // The view has already told the user what is wrong, so the dialog just stays open.
    if (!m_pView->IsValid())
        return;
    accept();
}

int QLX_SyncTriggerDlg::UpdateTrigger()
{
    if (!m_pView) {
        REPORT(5, "QLX_SyncTriggerDlg::UpdateTrigger: trigger view widget is not set");
        return 0;
    }
    // The views set the type before the time, so after a 0 the trigger may already be partly
    // changed.
    if (!m_pView->UpdateView()) {
        REPORT(5, "QLX_SyncTriggerDlg::UpdateTrigger: cannot update job trigger");
        return 0;
    }
    return 1;
}
