#pragma once
#include <QDialog>
#include <cstdint>

class QLineEdit;
class QSpinBox;

// The connect dialog: host, control port, user name and password (echoed
// as a password). A host left empty is refused with the dialog kept open.
class QLX_ClientConnectDlg : public QDialog {
    Q_OBJECT
public:
    QLX_ClientConnectDlg(QWidget *parent, const char *title, const char *iconPath, const char *host,
                         std::uint16_t port, const char *user, const char *password);
    // The edited values into 256-byte texts; false when the host is empty.
    bool GetData(char *host, std::uint16_t *port, char *user, char *password);

    QLineEdit *HostEdit() { return m_pHost; }
    QSpinBox *PortEdit() { return m_pPort; }
    QLineEdit *UserEdit() { return m_pUser; }
    QLineEdit *PasswordEdit() { return m_pPassword; }

public slots:
    void accept() override;

private:
    QLineEdit *m_pHost;
    QSpinBox *m_pPort;
    QLineEdit *m_pUser;
    QLineEdit *m_pPassword;
};
