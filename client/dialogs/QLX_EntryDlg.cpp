/*
 * Builds a form whose entries are added one by one at run time. The order of the AddEntry calls
 * defines the indexes, starting at 0, that GetData, GetText and GetEdit take. The line edits are
 * children of the dialog and die with it, so m_Edits merely refers to them.
 */
#include "client/dialogs/QLX_EntryDlg.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>
#include <cstring>

#include "client/widgets/QLX_ToolButton.h"

QLX_EntryDlg::QLX_EntryDlg(QWidget *parent, const char *title, std::uint32_t) : QDialog(parent)
{
    setModal(true);
    setWindowTitle(QString::fromUtf8(title ? title : ""));
    auto *layout = new QVBoxLayout(this);
    m_pForm = new QFormLayout();
    layout->addLayout(m_pForm);
    layout->addStretch(1);
    auto *row = new QHBoxLayout();
    row->addStretch(1);
    auto *ok = new QLX_ToolButton(this, "Ok", 60);
    auto *cancel = new QLX_ToolButton(this, "Cancel", 60);
    connect(ok, SIGNAL(clicked()), this, SLOT(accept()));
    connect(cancel, SIGNAL(clicked()), this, SLOT(reject()));
    row->addWidget(ok);
    row->addWidget(cancel);
    layout->addLayout(row);
    resize(360, 90);
}

QLX_EntryDlg::~QLX_EntryDlg() {}

int QLX_EntryDlg::AddEntry(const char *label, const char *text)
{
    auto *edit = new QLineEdit(QString::fromUtf8(text ? text : ""), this);
    edit->setFixedHeight(24);
    edit->setMaxLength(255);
    // Enter needs this connection: QDialog on its own clicks a default QPushButton, and these
    // buttons are tool buttons.
    connect(edit, SIGNAL(returnPressed()), this, SLOT(accept()));
    m_pForm->addRow(QString::fromUtf8(label ? label : ""), edit);
    // Tested before the append, so the first entry gets the focus and later ones do not take it.
    if (m_Edits.isEmpty())
        edit->setFocus();
    m_Edits.append(edit);
    return 1;
}

int QLX_EntryDlg::GetData(std::uint32_t index, char *buffer, std::uint32_t size)
{
    if (!buffer || !size)
        return 0;
    // Terminated before the checks, so a failure further down leaves an empty text.
    buffer[0] = 0;
    if (index >= static_cast<std::uint32_t>(m_Edits.size()))
        return 0;
    const QByteArray text = m_Edits[static_cast<int>(index)]->text().toUtf8();
    // The terminator needs a byte too: with size 256, 255 bytes fit and 256 are refused. The
    // edit's limit counts characters, so 200 times "é" passes it but makes 400 bytes and is
    // refused here.
    if (static_cast<std::uint32_t>(text.size()) >= size)
        return 0;
    std::memcpy(buffer, text.constData(), static_cast<std::size_t>(text.size()) + 1);
    return 1;
}

QString QLX_EntryDlg::GetText(std::uint32_t index) const
{
    return index < static_cast<std::uint32_t>(m_Edits.size()) ? m_Edits[static_cast<int>(index)]->text() : QString();
}

QLineEdit *QLX_EntryDlg::GetEdit(std::uint32_t index) const
{
    return index < static_cast<std::uint32_t>(m_Edits.size()) ? m_Edits[static_cast<int>(index)] : nullptr;
}
