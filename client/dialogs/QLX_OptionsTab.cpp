/*
 * Shows advanced options as check boxes and writes their states back to the user configuration.
 * FillTab builds the rows from the built-in table and then from the configuration's remaining
 * fields, and UpdateConfig walks the rows the other way. The row's text is the option's name and
 * serves as the key in both directions, so it must not be translated or decorated. Changes stay in
 * the list until UpdateConfig runs.
 */
#include "client/dialogs/QLX_OptionsTab.h"

#include <QSize>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstring>

#include "common/base/QLX_ConfigObj.h"
#include "common/config/QLX_OrvConfigUser.h"

namespace {

// The order here is the order of the first rows, and the names must match the configuration's
// field names.
tagQLX_OPTIONS_CMD kOptions[] = {
    {QLX_OPTION_STS_TRANSFERS, "Accept the file transfers of other servers' server-to-server commands."},
    {"Minimize To System Tray", "Hide the client's window in the system tray when it is minimized."},
};

} // namespace

// The comparison is case-sensitive. A caller that merely wants to know whether the name exists may
// pass a null out; on 0 out is left untouched. The result points into the static table and must
// not be freed.
int QLX_OptionsTab::GetOptionsCmd(const char *name, tagQLX_OPTIONS_CMD **out)
{
    if (!name)
        return 0;
    for (tagQLX_OPTIONS_CMD &o : kOptions)
        if (std::strcmp(o.Name, name) == 0) {
            if (out)
                *out = &o;
            return 1;
        }
    return 0;
}

QLX_OptionsTab::QLX_OptionsTab(QWidget *parent, QLX_OrvConfigUser *user) : QWidget(parent), m_pUser(user)
{
    m_pList = new QTreeWidget(this);
    m_pList->setRootIsDecorated(false);
    m_pList->setUniformRowHeights(true);
    m_pList->setColumnCount(1);
    m_pList->setHeaderLabels({"Option"});
    auto *about = new QLabel(this);
    about->setTextFormat(Qt::PlainText);
    about->setWordWrap(true);
    about->setMinimumHeight(40);
    about->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The label is the connection's context, so the connection ends when the label is destroyed.
    // The item is null when the list has no current row, which blanks the description.
    connect(m_pList, &QTreeWidget::currentItemChanged, about, [about](QTreeWidgetItem *item) {
        about->setText(item ? item->data(0, Qt::UserRole).toString() : QString());
    });
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_pList, 1);
    layout->addWidget(about);
}

void QLX_OptionsTab::FillTab()
{
    m_pList->clear();
    auto add = [this](const char *name, const char *descr) {
        // Passing the list as parent appends the row and gives the list ownership of it.
        auto *item = new QTreeWidgetItem(m_pList);
        item->setText(0, QString::fromUtf8(name));
        item->setData(0, Qt::UserRole, QString::fromUtf8(descr ? descr : ""));
        item->setToolTip(0, QString::fromUtf8(descr ? descr : ""));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // Tall enough for the whole check box: a row sized to its text cuts it.
        item->setSizeHint(0, QSize(0, 20));
        // Any non-zero value shows as checked, and UpdateConfig writes a checked box back as 1.
        item->setCheckState(0, m_pUser->GetAdvancedOption(name) ? Qt::Checked : Qt::Unchecked);
    };
    for (const tagQLX_OPTIONS_CMD &o : kOptions)
        add(o.Name, o.Description);
    QLX_ConfigObj *options = m_pUser->GetAdvancedOptions();
    for (std::uint32_t i = 0; i < options->GetFieldCount(); i++) {
        QLX_Field *f = nullptr;
        if (!options->GetFieldByIndex(i, &f) || f->IsConfigObj() || !f->GetName())
            continue;
        // Options from the table already have a row; a second one would make UpdateConfig write
        // the same name twice. A field unknown to the table gets a row with an empty description.
        if (!GetOptionsCmd(f->GetName(), nullptr))
            add(f->GetName(), nullptr);
    }
    // Selecting the first row makes its description appear right away.
    if (m_pList->topLevelItemCount() > 0)
        m_pList->setCurrentItem(m_pList->topLevelItem(0));
}

bool QLX_OptionsTab::SetChecked(const char *name, bool on)
{
    for (int r = 0; r < m_pList->topLevelItemCount(); r++) {
        QTreeWidgetItem *item = m_pList->topLevelItem(r);
        // Changes the box alone; the configuration follows with UpdateConfig.
        if (item->text(0) == QString::fromUtf8(name)) {
            item->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
            return true;
        }
    }
    return false;
}

void QLX_OptionsTab::UpdateConfig()
{
    QLX_ConfigObj *options = m_pUser->GetAdvancedOptions();
    for (int r = 0; r < m_pList->topLevelItemCount(); r++) {
        QTreeWidgetItem *item = m_pList->topLevelItem(r);
        QByteArray name = item->text(0).toUtf8();
        std::int32_t value = item->checkState(0) == Qt::Checked ? 1 : 0;
        // Setting is tried first and adding is the fallback, so an existing option is not
        // duplicated. Unchecked boxes are written as well: an option missing from the
        // configuration is added with 0.
        if (!m_pUser->SetAdvancedOption(name.constData(), value))
            options->AddField(name.constData(), value);
    }
}
