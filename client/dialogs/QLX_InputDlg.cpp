/*
 * Asks for a single line of text. FillDialog replaces the content of the edit, and GetInputValue
 * reads it after the dialog has closed. Both the "Ok" button and the Enter key accept, without any
 * check of the text, so the caller learns of an empty entry from GetInputValue.
 */
#include "client/dialogs/QLX_InputDlg.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>
#include <cstring>

#include "client/widgets/QLX_ToolButton.h"

QLX_InputDlg::QLX_InputDlg(QWidget *parent, const char *title, std::uint32_t, std::uint32_t) : QDialog(parent)
{
    setModal(true);
    setWindowTitle(QString::fromUtf8(title ? title : ""));
    auto *layout = new QVBoxLayout(this);
    m_pEdit = new QLineEdit(this);
    m_pEdit->setFixedHeight(24);
    m_pEdit->setMaxLength(4095);
    layout->addWidget(m_pEdit);
    layout->addStretch(1);
    auto *row = new QHBoxLayout();
    row->addStretch(1);
    auto *ok = new QLX_ToolButton(this, "Ok", 60);
    auto *cancel = new QLX_ToolButton(this, "Cancel", 60);
    connect(ok, SIGNAL(clicked()), this, SLOT(accept()));
    connect(cancel, SIGNAL(clicked()), this, SLOT(reject()));
    connect(m_pEdit, SIGNAL(returnPressed()), this, SLOT(accept()));
    row->addWidget(ok);
    row->addWidget(cancel);
    layout->addLayout(row);
    resize(420, 90);
    m_pEdit->setFocus();
}

QLX_InputDlg::~QLX_InputDlg() {}

int QLX_InputDlg::FillDialog(const char *text)
{
    m_pEdit->setText(QString::fromUtf8(text ? text : ""));
    return 1;
}

int QLX_InputDlg::GetInputValue(char *buffer, std::uint32_t size, std::uint32_t)
{
    if (!buffer || !size)
        return 0;
    buffer[0] = 0;
    const QByteArray text = m_pEdit->text().toUtf8();
    // An empty text and one that is too long both answer 0. Spaces are not trimmed, so a single
    // blank counts as input. The size must leave room for the terminator: 9 bytes of text need a
    // buffer of 10.
    if (text.isEmpty() || static_cast<std::uint32_t>(text.size()) >= size)
        return 0;
    std::memcpy(buffer, text.constData(), static_cast<std::size_t>(text.size()) + 1);
    return 1;
}
