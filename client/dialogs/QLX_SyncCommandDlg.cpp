/*
 * Builds the tabbed editor of a sync command and passes calls on to its tabs. The constructor puts
 * each tab both in the tab widget, which owns and shows it, and in m_TabList, which the other
 * methods walk. FillDialog loads the tabs from a command, Accept asks them whether their input is
 * valid, and UpdateCommand stores their input. Accept itself stores nothing, so the caller must
 * run UpdateCommand after the dialog is accepted.
 */
#include "client/dialogs/QLX_SyncCommandDlg.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QTabWidget>

#include "client/widgets/QLX_ToolButton.h"
#include "client/dialogs/QLX_SyncCommandTab.h"
#include "client/dialogs/QLX_SyncCommandTabA.h"
#include "client/dialogs/QLX_SyncCommandTabE.h"
#include "client/dialogs/QLX_SyncCommandTabG.h"
#include "client/dialogs/QLX_SyncCommandTabM.h"
#include "client/dialogs/QLX_SyncCommandTabO.h"
#include "client/dialogs/QLX_SyncCommandTabR.h"
#include "common/model/QLX_SyncCommand.h"

QLX_SyncCommandDlg::QLX_SyncCommandDlg(QWidget *parent, QLX_OrvConfig *product, QLX_SyncConfigUser *user,
                                       QLX_SyncCommand *command)
    : QDialog(parent), m_pProduct(product), m_pUser(user)
{
    setLayout(&m_Layout);
    setModal(true);
    const char *name = command->GetName();
    // A null or empty name falls back to the general title.
    setWindowTitle(name && *name ? QString::fromUtf8(name) : QStringLiteral("Synchronize Directories"));

    m_pTabs = new QTabWidget(this);
    m_Layout.addWidget(m_pTabs, 1);

    // The order of this array sets the order on screen and also the order in which the tabs are
    // filled, checked and stored. A tab added here takes part in all of these without further
    // changes.
    struct {
        QLX_SyncCommandTab *tab;
        const char *icon;
        const char *caption;
    } tabs[] = {
        {new QLX_SyncCommandTabG(m_pTabs, product, user, command), ":/images/options_16px.png", "General"},
        {new QLX_SyncCommandTabA(m_pTabs, product, user, command), ":/images/advanced_options_16px.png", "Advanced"},
        {new QLX_SyncCommandTabR(m_pTabs, product, user, command->GetSearchRules()), ":/images/plugin_16px.png",
         "Rules"},
        {new QLX_SyncCommandTabE(m_pTabs, product), ":/images/exclude_16px.png", "Exclude"},
        {new QLX_SyncCommandTabM(m_pTabs, product, user), ":/images/profiles_16px.png", "Misc"},
        {new QLX_SyncCommandTabO(m_pTabs, product, user), ":/images/profile_16px.png", "Options"},
    };
    for (auto &t : tabs) {
        m_pTabs->addTab(t.tab, QIcon(QString::fromUtf8(t.icon)), QString::fromUtf8(t.caption));
        m_TabList.AddItemToTail(t.tab, t.caption);
    }

    auto *row = new QHBoxLayout();
    m_Layout.addLayout(row, 0);
    m_pTypeLabel = new QLabel(QString::fromUtf8(command->GetTypeName()) + QStringLiteral(" Command"), this);
    m_pTypeLabel->setFixedHeight(24);
    row->addWidget(m_pTypeLabel, 1);
    m_pSave = new QLX_ToolButton(this, "Save", 60);
    m_pSave->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_pSave->setIcon(QIcon(QStringLiteral(":/images/save_16px.png")));
    m_pSave->setIconSize(QSize(16, 16));
    connect(m_pSave, SIGNAL(clicked()), this, SLOT(Accept()));
    row->addWidget(m_pSave);
    m_pCancel = new QLX_ToolButton(this, "Cancel", 60);
    connect(m_pCancel, SIGNAL(clicked()), this, SLOT(reject()));
    row->addWidget(m_pCancel);

    // Wider than the original 480 x 260: the six tab captions, the labels and
    // the switch texts fit without cutting at the usual Linux font sizes.
    setFixedSize(600, 300);
}

QLX_SyncCommandDlg::~QLX_SyncCommandDlg()
{
    // The tabs belong to the tab widget; only the items go.
    m_TabList.Clear();
}

int QLX_SyncCommandDlg::FillDialog(QLX_SyncCommand *command)
{
    // What a tab answers is not looked at, so one tab's result does not keep the following ones
    // from being filled.
    for (auto *item = m_TabList.GetHead(); item; item = item->GetNext())
        item->GetItem()->FillTab(command);
    return 1;
}

int QLX_SyncCommandDlg::UpdateCommand(QLX_SyncCommand *command)
{
    for (auto *item = m_TabList.GetHead(); item; item = item->GetNext())
        item->GetItem()->UpdateTab(command);
    return 1;
}

void QLX_SyncCommandDlg::Accept()
{
    // Stops at the first tab that refuses and leaves the dialog open. Later tabs are not asked, so
    // the operator gets one tab's message at a time.
    for (auto *item = m_TabList.GetHead(); item; item = item->GetNext())
        if (!item->GetItem()->IsValid())
            return;
    accept();
}
