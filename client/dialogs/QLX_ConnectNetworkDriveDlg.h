#pragma once
#include <QDialog>

class QComboBox;
class QLineEdit;
class QLX_ConfigObj;

// Connecting a network drive on the server's computer: drive letter (from
// the server's free letters), network share, user name and password.
class QLX_ConnectNetworkDriveDlg : public QDialog {
    Q_OBJECT
public:
    explicit QLX_ConnectNetworkDriveDlg(QWidget *parent);
    // Fills the drive box from a "DiskLetters" object (one field per letter).
    void UpdateAvailableDiskLetters(QLX_ConfigObj *letters);
    // Drive, share, user name, password into 256-byte texts.
    bool GetData(char *drive, char *share, char *user, char *password);

    QComboBox *DriveBox() { return m_pDrive; }
    QLineEdit *ShareEdit() { return m_pShare; }
    QLineEdit *UserEdit() { return m_pUser; }
    QLineEdit *PasswordEdit() { return m_pPassword; }

public slots:
    void accept() override;

private:
    QComboBox *m_pDrive;
    QLineEdit *m_pShare;
    QLineEdit *m_pUser;
    QLineEdit *m_pPassword;
};
