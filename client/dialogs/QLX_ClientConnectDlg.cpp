/*
 * Lets the user edit the details of a server connection and hands them back as UTF-8 texts. The
 * constructor presets the fields, accept() decides whether the dialog may close, and GetData reads
 * the widgets afterwards. Nothing is stored besides the widgets themselves, so GetData must run
 * while the dialog still exists. The host is trimmed in both accept() and GetData, so the two
 * agree on what counts as empty.
 */
#include "client/dialogs/QLX_ClientConnectDlg.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include "client/widgets/QLX_GuiPrompt.h"
#include "client/widgets/QLX_ToolButton.h"
#include "common/base/QLX_String.h"

QLX_ClientConnectDlg::QLX_ClientConnectDlg(QWidget *parent, const char *title, const char *iconPath, const char *host,
                                           std::uint16_t port, const char *user, const char *password)
    : QDialog(parent)
{
    setWindowTitle(QString::fromUtf8(title));
    setModal(true);
    auto *top = new QHBoxLayout();
    auto *icon = new QLabel(this);
    icon->setPixmap(QPixmap(iconPath));
    icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    icon->setFixedWidth(64);
    top->addWidget(icon);
    auto *form = new QFormLayout();
    m_pHost = new QLineEdit(QString::fromUtf8(host ? host : ""), this);
    m_pHost->setMaxLength(255);
    m_pPort = new QSpinBox(this);
    m_pPort->setRange(1, 65535);
    // A port of 0 means none was given and becomes 9152. Without this the range would turn 0 into
    // 1.
    m_pPort->setValue(port ? port : 9152);
    m_pUser = new QLineEdit(QString::fromUtf8(user ? user : ""), this);
    m_pUser->setMaxLength(255);
    m_pPassword = new QLineEdit(QString::fromUtf8(password ? password : ""), this);
    m_pPassword->setMaxLength(255);
    m_pPassword->setEchoMode(QLineEdit::Password);
    form->addRow("Server:", m_pHost);
    form->addRow("Control Port:", m_pPort);
    form->addRow("User Name:", m_pUser);
    form->addRow("Password:", m_pPassword);
    top->addLayout(form, 1);
    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto *ok = new QLX_ToolButton(this, "Connect", 70);
    auto *cancel = new QLX_ToolButton(this, "Cancel", 60);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    connect(ok, &QToolButton::clicked, this, &QLX_ClientConnectDlg::accept);
    connect(cancel, &QToolButton::clicked, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
    // Fixed: a window manager then draws no resize handle under the buttons.
    setFixedSize(380, 170);
}

void QLX_ClientConnectDlg::accept()
{
    // Spaces alone count as empty. Returning without QDialog::accept() keeps the dialog open with
    // its entries intact.
    if (m_pHost->text().trimmed().isEmpty()) {
        QLX_GuiPrompt::Get()->Message(this, QLX_GuiPrompt::Information, "Message", "Enter the server name.");
        return;
    }
    QDialog::accept();
}

bool QLX_ClientConnectDlg::GetData(char *host, std::uint16_t *port, char *user, char *password)
{
    // Checked again here because GetData can be called without accept() having run. On false none
    // of the four outputs has been written.
    QByteArray h = m_pHost->text().trimmed().toUtf8();
    if (h.isEmpty())
        return false;
    QLX_StrCopy(host, h.constData(), 256);
    *port = static_cast<std::uint16_t>(m_pPort->value());
    // User name and password are copied as typed, since spaces may belong to them. The temporary
    // byte array lives until the call ends, so its pointer stays valid for the copy.
    QLX_StrCopy(user, m_pUser->text().toUtf8().constData(), 256);
    QLX_StrCopy(password, m_pPassword->text().toUtf8().constData(), 256);
    return true;
}
