#pragma once
#include <QDialog>
#include <cstdint>

// About the connected server: its product, product id and version, and the
// client's version.
class QLX_ClientAboutDlg : public QDialog {
    Q_OBJECT
public:
    QLX_ClientAboutDlg(QWidget *parent, const char *iconPath, std::uint32_t productId, const char *productName,
                       const char *serverVersion);
};
