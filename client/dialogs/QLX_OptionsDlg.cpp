/*
 * Edits a server's user configuration on two tabs, with the product configuration supplying
 * fallback ports. The constructor only builds the widgets, so FillDialog must load the values
 * before the dialog is shown. accept() validates without touching the configuration, and
 * UpdateConfig writes the fields back as a separate step, so a cancelled dialog changes nothing
 * unless the caller calls it. The product may be null in the web port handling, whereas the user
 * configuration is used without a check.
 */
#include "client/dialogs/QLX_OptionsDlg.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "client/widgets/QLX_GuiPrompt.h"
#include "client/widgets/QLX_ToolButton.h"
#include "client/dialogs/QLX_OptionsTab.h"
#include "common/config/QLX_OrvConfig.h"
#include "common/config/QLX_OrvConfigUser.h"

QLX_OptionsDlg::QLX_OptionsDlg(QWidget *parent, QLX_OrvConfig *product, QLX_OrvConfigUser *user, QLX_ConfigObj *,
                               std::uint32_t)
    : QDialog(parent), m_pProduct(product), m_pConfig(user)
{
    setWindowTitle("Advanced Options");
    setModal(true);
    m_pTabs = new QTabWidget(this);

    auto *server = new QWidget(m_pTabs);
    auto *serverLayout = new QVBoxLayout(server);
    auto *control = new QGroupBox("Control Connection", server);
    auto *controlForm = new QFormLayout(control);
    m_pControlPort = new QSpinBox(control);
    // The range fits 16 bits and excludes 0, so the casts in UpdateConfig lose nothing and 0 stays
    // free to mean "no port".
    m_pControlPort->setRange(1, 65535);
    controlForm->addRow("Server Control Port:", m_pControlPort);
    m_pUser = new QLineEdit(control);
    m_pUser->setMaxLength(255);
    controlForm->addRow("Login User Name:", m_pUser);
    m_pPassword = new QLineEdit(control);
    m_pPassword->setMaxLength(255);
    m_pPassword->setEchoMode(QLineEdit::Password);
    m_pPassword->setPlaceholderText("unchanged");
    controlForm->addRow("New Password:", m_pPassword);
    m_pPassword2 = new QLineEdit(control);
    m_pPassword2->setMaxLength(255);
    m_pPassword2->setEchoMode(QLineEdit::Password);
    controlForm->addRow("Confirm Password:", m_pPassword2);
    serverLayout->addWidget(control);
    auto *web = new QGroupBox("Web Administration", server);
    auto *webForm = new QFormLayout(web);
    m_pEnableWeb = new QCheckBox("Enable Web Server", web);
    webForm->addRow(m_pEnableWeb);
    m_pWebPort = new QSpinBox(web);
    m_pWebPort->setRange(1, 65535);
    webForm->addRow("Web Access Port:", m_pWebPort);
    serverLayout->addWidget(web);
    serverLayout->addStretch(1);
    m_pTabs->addTab(server, QIcon(":/images/options_16px.png"), "Server");

    // Works on the same user configuration; FillDialog and UpdateConfig pass their calls on to it.
    m_pAdvanced = new QLX_OptionsTab(m_pTabs, user);
    m_pTabs->addTab(m_pAdvanced, QIcon(":/images/advanced_options_16px.png"), "Advanced");

    auto *ok = new QLX_ToolButton(this, "Ok", 60);
    auto *cancel = new QLX_ToolButton(this, "Cancel", 60);
    connect(ok, &QToolButton::clicked, this, &QLX_OptionsDlg::accept);
    connect(cancel, &QToolButton::clicked, this, &QDialog::reject);
    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_pTabs, 1);
    layout->addLayout(buttons);
    // Fixed: a window manager then draws no resize handle under the buttons.
    setFixedSize(520, 380);
}

void QLX_OptionsDlg::FillDialog()
{
    m_pControlPort->setValue(QLX_GetServerControlPort(m_pProduct, m_pConfig));
    m_pUser->setText(QString::fromUtf8(m_pConfig->GetServerUserName()));
    m_pPassword->clear();
    m_pPassword2->clear();
    m_pEnableWeb->setChecked(m_pConfig->GetEnableWebServer() != 0);
    // The custom web port counts if its flag is set and it is not 0; otherwise the product's port
    // is taken, and the default if that is 0 too. With custom port 8080 and product port 8443, the
    // box shows 8080 with the flag set and 8443 without it.
    std::uint16_t webPort = m_pConfig->GetUseCustomWebAccessPort() && m_pConfig->GetWebAccessPort()
                                ? m_pConfig->GetWebAccessPort()
                                : (m_pProduct ? m_pProduct->GetWebAccessPort() : 0);
    m_pWebPort->setValue(webPort ? webPort : QLX_DEFAULT_WEB_ACCESS_PORT);
    m_pAdvanced->FillTab();
}

void QLX_OptionsDlg::accept()
{
    if (m_pUser->text().trimmed().isEmpty()) {
        QLX_GuiPrompt::Get()->Message(this, QLX_GuiPrompt::Information, "Message", "Enter the login user name.");
        return;
    }
    // Two empty fields are equal and pass, which is how the password is left unchanged. The texts
    // are compared untrimmed, so a trailing space makes them differ.
    if (m_pPassword->text() != m_pPassword2->text()) {
        QLX_GuiPrompt::Get()->Message(this, QLX_GuiPrompt::Information, "Message",
                                      "The two passwords are not the same.");
        return;
    }
    QDialog::accept();
}

void QLX_OptionsDlg::UpdateConfig()
{
    std::uint16_t port = static_cast<std::uint16_t>(m_pControlPort->value());
    std::uint16_t productPort = m_pProduct ? m_pProduct->GetControlPort() : 0;
    // The control port is written if it differs from the one in effect, so an untouched box leaves
    // both settings as they were. With product port 9152, changing to 9200 stores 9200 and sets
    // the custom flag; changing back stores 9152 and clears it. Without a product the comparison
    // is with 0, so a changed port is flagged as custom.
    if (port != QLX_GetServerControlPort(m_pProduct, m_pConfig)) {
        m_pConfig->SetServerControlPort(port);
        m_pConfig->SetUseCustomControlPort(port != productPort ? 1 : 0);
    }
    m_pConfig->SetServerUserName(m_pUser->text().trimmed().toUtf8().constData());
    // Empty: the server keeps its password.
    m_pConfig->SetServerPassword(m_pPassword->text().toUtf8().constData());
    m_pConfig->SetEnableWebServer(m_pEnableWeb->isChecked() ? 1 : 0);
    std::uint16_t webPort = static_cast<std::uint16_t>(m_pWebPort->value());
    std::uint16_t productWeb = m_pProduct ? m_pProduct->GetWebAccessPort() : 0;
    // Unlike the control port, the web port is stored on each call. The flag decides whether
    // FillDialog uses it next time: a port equal to the product's clears the flag, and the dialog
    // then follows the product's port.
    m_pConfig->SetWebAccessPort(webPort);
    m_pConfig->SetUseCustomWebAccessPort(webPort != productWeb ? 1 : 0);
    m_pAdvanced->UpdateConfig();
}
