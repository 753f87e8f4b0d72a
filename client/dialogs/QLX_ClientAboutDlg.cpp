/*
 * Builds the whole dialog in its constructor from values the caller passes in, so the texts are
 * fixed once it is constructed and "Ok" merely closes it.
 */
#include "client/dialogs/QLX_ClientAboutDlg.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "client/QLX_CobalithGui.h"
#include "client/widgets/QLX_ToolButton.h"

namespace {

// The format is set before the text because a QLabel by default guesses whether a string is rich
// text. With plain text forced, a server version such as "<b>1</b>" shows its tags as typed
// instead of turning bold.
QLabel *Plain(QWidget *parent, const QString &text)
{
    auto *l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    return l;
}

} // namespace

QLX_ClientAboutDlg::QLX_ClientAboutDlg(QWidget *parent, const char *iconPath, std::uint32_t productId,
                                       const char *productName, const char *serverVersion)
    : QDialog(parent)
{
    setWindowTitle("About Cobalith Server");
    setModal(true);
    auto *icon = new QLabel(this);
    icon->setPixmap(QPixmap(iconPath));
    icon->setAlignment(Qt::AlignTop);
    // A null name counts as empty, which leaves " Server" as the title.
    auto *title = Plain(this, QString::fromUtf8(productName ? productName : "") + " Server");
    QFont f = title->font();
    f.setPointSize(f.pointSize() + 4);
    f.setBold(true);
    title->setFont(f);
    auto *grid = new QGridLayout();
    // The title spans both columns, so its width does not push the values away from their
    // captions.
    grid->addWidget(title, 0, 0, 1, 2);
    grid->addWidget(Plain(this, "Server Version:"), 1, 0);
    grid->addWidget(Plain(this, QString::fromUtf8(serverVersion ? serverVersion : "")), 1, 1);
    grid->addWidget(Plain(this, "Product Id:"), 2, 0);
    grid->addWidget(Plain(this, QString::number(productId)), 2, 1);
    grid->addWidget(Plain(this, "Client Version:"), 3, 0);
    grid->addWidget(Plain(this, QString::fromUtf8(QLX_GetClientVersion())), 3, 1);
    // Extra width goes to the value column, which keeps the captions narrow.
    grid->setColumnStretch(1, 1);
    auto *top = new QHBoxLayout();
    top->addWidget(icon);
    top->addSpacing(12);
    top->addLayout(grid, 1);
    auto *ok = new QLX_ToolButton(this, "Ok", 60);
    connect(ok, &QToolButton::clicked, this, &QDialog::accept);
    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(ok);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addStretch(1);
    layout->addLayout(buttons);
    resize(380, 180);
    ok->setFocus();
}
