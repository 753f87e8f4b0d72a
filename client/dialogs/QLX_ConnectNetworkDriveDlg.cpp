/*
 * Collects a drive letter, a share and a login for a network drive. The drive box starts empty, so
 * UpdateAvailableDiskLetters has to fill it before the user can pick a letter. "Connect" goes
 * through accept(), which insists on a share, and GetData then copies the widgets' current values
 * into the caller's texts.
 */
#include "client/dialogs/QLX_ConnectNetworkDriveDlg.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "client/widgets/QLX_GuiPrompt.h"
#include "client/widgets/QLX_ToolButton.h"
#include "common/base/QLX_ConfigObj.h"
#include "common/base/QLX_String.h"

QLX_ConnectNetworkDriveDlg::QLX_ConnectNetworkDriveDlg(QWidget *parent) : QDialog(parent)
{
    setWindowTitle("Connect Network Drive");
    setModal(true);
    m_pDrive = new QComboBox(this);
    m_pDrive->setFixedHeight(24);
    m_pShare = new QLineEdit(this);
    m_pShare->setMaxLength(255);
    // A placeholder is not part of text(), so an untouched field still reads as empty in accept().
    m_pShare->setPlaceholderText("//server/share");
    m_pUser = new QLineEdit(this);
    m_pUser->setMaxLength(255);
    m_pPassword = new QLineEdit(this);
    m_pPassword->setMaxLength(255);
    m_pPassword->setEchoMode(QLineEdit::Password);
    auto *icon = new QLabel(this);
    icon->setPixmap(QPixmap(":/images/network_drive_16px.png").scaled(32, 32));
    icon->setAlignment(Qt::AlignTop);
    auto *form = new QFormLayout();
    form->addRow("Drive:", m_pDrive);
    form->addRow("Network Share:", m_pShare);
    form->addRow("User Name:", m_pUser);
    form->addRow("Password:", m_pPassword);
    auto *top = new QHBoxLayout();
    top->addWidget(icon);
    top->addLayout(form, 1);
    auto *ok = new QLX_ToolButton(this, "Connect", 70);
    auto *cancel = new QLX_ToolButton(this, "Cancel", 60);
    connect(ok, &QToolButton::clicked, this, &QLX_ConnectNetworkDriveDlg::accept);
    connect(cancel, &QToolButton::clicked, this, &QDialog::reject);
    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
    resize(400, 180);
}

void QLX_ConnectNetworkDriveDlg::UpdateAvailableDiskLetters(QLX_ConfigObj *letters)
{
    // Cleared first, so a repeated call replaces the letters instead of adding them twice. A null
    // object therefore leaves the box empty.
    m_pDrive->clear();
    if (!letters)
        return;
    for (std::uint32_t i = 0; i < letters->GetFieldCount(); i++) {
        QLX_Field *f = nullptr;
        // Nested objects carry no letter of their own and are passed over, as is an index that
        // yields no field.
        if (!letters->GetFieldByIndex(i, &f) || f->IsConfigObj())
            continue;
        // The value wins and the name is the fallback: a field "Letter" with value "Z:" adds "Z:",
        // and so does a field named "Z:" with an empty value. A field with neither adds nothing.
        const char *v = f->GetValue() && *f->GetValue() ? f->GetValue() : f->GetName();
        if (v && *v)
            m_pDrive->addItem(QString::fromUtf8(v));
    }
}

void QLX_ConnectNetworkDriveDlg::accept()
{
    // The drive is not checked here, so the dialog can be accepted without a letter.
    if (m_pShare->text().trimmed().isEmpty()) {
        QLX_GuiPrompt::Get()->Message(this, QLX_GuiPrompt::Information, "Message", "Enter the network share.");
        return;
    }
    QDialog::accept();
}

bool QLX_ConnectNetworkDriveDlg::GetData(char *drive, char *share, char *user, char *password)
{
    // With no letter in the box currentText() is empty, and drive receives an empty text. The
    // share is trimmed as in accept(), while user name and password keep their spaces.
    QLX_StrCopy(drive, m_pDrive->currentText().toUtf8().constData(), 256);
    QLX_StrCopy(share, m_pShare->text().trimmed().toUtf8().constData(), 256);
    QLX_StrCopy(user, m_pUser->text().toUtf8().constData(), 256);
    QLX_StrCopy(password, m_pPassword->text().toUtf8().constData(), 256);
    return true;
}
