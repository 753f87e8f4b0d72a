#pragma once
// The one seam between the client and the operator's answers: every message
// box, file chooser, modal dialog run and address opened goes through the
// prompt in effect, so tests replace it and assert the exact texts.
//
// Use in the client:
//   QLX_GuiPrompt::Get()->Message(this, QLX_GuiPrompt::Information, "Message",
//                                 "Select a command to edit.");
//   QString path = QLX_GuiPrompt::Get()->SaveFileName(this, caption, start, "(*.tmb)");
//   if (QLX_GuiPrompt::Get()->Exec(&dialog) != QDialog::Accepted) ...
//
// Use in tests (tests/client/GuiTestFixture.h has a recording prompt):
//   struct Answers : QLX_GuiPrompt { ... override what the test answers ... };
//   Answers a; QLX_GuiPrompt::Set(&a); ... QLX_GuiPrompt::Set(nullptr);
//
// Texts from the server are passed through as plain text: Message never
// interprets rich text. Threads: GUI thread only.
#include <QMessageBox>
#include <QString>
#include <QStringList>

class QDialog;
class QWidget;

class QLX_GuiPrompt {
public:
    enum Kind { Information, Warning, Critical, Question };

    virtual ~QLX_GuiPrompt() = default;

    // A modal box with parent, title, text (plain text) and buttons; gives
    // the button pressed (the Escape button when the box was closed).
    virtual QMessageBox::StandardButton Message(QWidget *parent, Kind kind, const QString &title,
                                                const QString &text,
                                                QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                                QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    // File choosers: the chosen path, or an empty text when cancelled.
    virtual QString SaveFileName(QWidget *parent, const QString &caption, const QString &start,
                                 const QString &filter);
    virtual QString OpenFileName(QWidget *parent, const QString &caption, const QString &start,
                                 const QString &filter);
    // Several files at once (import); an empty list when cancelled.
    virtual QStringList OpenFileNames(QWidget *parent, const QString &caption, const QString &start,
                                      const QString &filter);
    virtual QString ExistingDirectory(QWidget *parent, const QString &caption, const QString &start);
    // Runs a dialog modally (QDialog::exec); gives its result.
    virtual int Exec(QDialog *dialog);
    // Opens an http or https address with the desktop's handler; any other
    // scheme is refused (false, nothing opened).
    virtual bool OpenUrl(const QString &address);

    // The prompt in effect (a built-in one that shows real boxes when none
    // was set). Set(nullptr) restores the built-in one. The caller keeps
    // ownership of what it sets.
    static QLX_GuiPrompt *Get();
    static void Set(QLX_GuiPrompt *prompt);
};
