/*
 * Puts the client's message boxes, file choosers, dialogs and browser calls behind one object.
 * Callers reach it through Get, which gives the prompt installed with Set or else the built-in
 * default. Calls that show a dialog block until the user has closed it.
 */
#include "client/widgets/QLX_GuiPrompt.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QUrl>

namespace {

QLX_GuiPrompt g_Default;
QLX_GuiPrompt *g_Current = nullptr;

QMessageBox::Icon IconOf(QLX_GuiPrompt::Kind kind)
{
    switch (kind) {
    case QLX_GuiPrompt::Information: return QMessageBox::Information;
    case QLX_GuiPrompt::Warning: return QMessageBox::Warning;
    case QLX_GuiPrompt::Critical: return QMessageBox::Critical;
    case QLX_GuiPrompt::Question: return QMessageBox::Question;
    }
    // Reached only by a value outside the four kinds.
    return QMessageBox::NoIcon;
}

} // namespace

QMessageBox::StandardButton QLX_GuiPrompt::Message(QWidget *parent, Kind kind, const QString &title,
                                                   const QString &text, QMessageBox::StandardButtons buttons,
                                                   QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(IconOf(kind), title, text, buttons, parent);
    // Server texts may hold '<': never let them become markup.
    box.setTextFormat(Qt::PlainText);
    // NoButton leaves the choice of the default button to Qt.
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    int r = box.exec();
    // With standard buttons exec returns the value of the button pressed, so the cast is enough.
    return static_cast<QMessageBox::StandardButton>(r);
}

QString QLX_GuiPrompt::SaveFileName(QWidget *parent, const QString &caption, const QString &start,
                                    const QString &filter)
{
    // Cancelling gives an empty string here and in the other single choosers, and an empty list in
    // OpenFileNames.
    return QFileDialog::getSaveFileName(parent, caption, start, filter);
}

QString QLX_GuiPrompt::OpenFileName(QWidget *parent, const QString &caption, const QString &start,
                                    const QString &filter)
{
    return QFileDialog::getOpenFileName(parent, caption, start, filter);
}

QStringList QLX_GuiPrompt::OpenFileNames(QWidget *parent, const QString &caption, const QString &start,
                                         const QString &filter)
{
    return QFileDialog::getOpenFileNames(parent, caption, start, filter);
}

QString QLX_GuiPrompt::ExistingDirectory(QWidget *parent, const QString &caption, const QString &start)
{
    return QFileDialog::getExistingDirectory(parent, caption, start);
}

int QLX_GuiPrompt::Exec(QDialog *dialog) { return dialog->exec(); }

bool QLX_GuiPrompt::OpenUrl(const QString &address)
{
    QUrl url(address, QUrl::StrictMode);
    // Only web addresses with a host pass; a file or mailto address is refused before it reaches
    // the desktop. QUrl turns the scheme to lower case, so "HTTP" passes too.
    if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https") || url.host().isEmpty())
        return false;
    return QDesktopServices::openUrl(url);
}

QLX_GuiPrompt *QLX_GuiPrompt::Get() { return g_Current ? g_Current : &g_Default; }

// The prompt is not owned and must live as long as it is installed; a null pointer brings back the
// default.
void QLX_GuiPrompt::Set(QLX_GuiPrompt *prompt) { g_Current = prompt; }
