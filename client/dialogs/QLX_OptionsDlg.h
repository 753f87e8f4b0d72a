#pragma once
#include <QDialog>
#include <cstdint>

class QCheckBox;
class QLineEdit;
class QSpinBox;
class QTabWidget;
class QLX_ConfigObj;
class QLX_OptionsTab;
class QLX_OrvConfig;
class QLX_OrvConfigUser;

// The server's options: control port, login, web access, and the advanced
// options. FillDialog reads the configuration; UpdateConfig writes the
// edits back into it (the caller sends it to the server). The server never
// sends its password: the password field starts empty, and left empty it
// keeps the server's password.
class QLX_OptionsDlg : public QDialog {
    Q_OBJECT
public:
    // mode: reserved (the client passes 91).
    QLX_OptionsDlg(QWidget *parent, QLX_OrvConfig *product, QLX_OrvConfigUser *user, QLX_ConfigObj *params,
                   std::uint32_t mode);
    void FillDialog();
    void UpdateConfig();

    QSpinBox *ControlPortEdit() { return m_pControlPort; }
    QLineEdit *UserEdit() { return m_pUser; }
    QLineEdit *PasswordEdit() { return m_pPassword; }
    QLineEdit *ConfirmPasswordEdit() { return m_pPassword2; }
    QCheckBox *WebServerBox() { return m_pEnableWeb; }
    QSpinBox *WebPortEdit() { return m_pWebPort; }
    QLX_OptionsTab *AdvancedTab() { return m_pAdvanced; }
    QTabWidget *Tabs() { return m_pTabs; }

public slots:
    void accept() override;

private:
    QLX_OrvConfig *m_pProduct;
    QLX_OrvConfigUser *m_pConfig;
    QTabWidget *m_pTabs;
    QSpinBox *m_pControlPort;
    QLineEdit *m_pUser;
    QLineEdit *m_pPassword;
    QLineEdit *m_pPassword2;
    QCheckBox *m_pEnableWeb;
    QSpinBox *m_pWebPort;
    QLX_OptionsTab *m_pAdvanced;
};
