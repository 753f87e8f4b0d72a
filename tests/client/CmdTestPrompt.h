#pragma once
// The recording prompt with a script for the dialogs the command editor and
// the command operations run: each Exec hands the dialog to the next step,
// which fills it and closes it as the operator would (accept, reject, or
// the dialog's own Ok slot); Exec then answers the dialog's result. A
// dialog with no step left is rejected. Import's file lists come from
// FileLists.
#include <QDialog>
#include <QList>
#include <QStringList>
#include <functional>

#include "GuiTestFixture.h"

struct ScriptedPrompt : guitest::RecordingPrompt {
    using Step = std::function<void(QDialog *)>;
    QList<Step> Script;
    QList<QStringList> FileLists;

    ScriptedPrompt()
    {
        OnExec = [this](QDialog *d) {
            if (Script.isEmpty())
                return int(QDialog::Rejected);
            Step step = Script.takeFirst();
            d->setResult(QDialog::Rejected);
            step(d);
            return d->result();
        };
    }
    QStringList OpenFileNames(QWidget *, const QString &caption, const QString &start, const QString &) override
    {
        FileCaptions.append(caption);
        FileStarts.append(start);
        return FileLists.isEmpty() ? QStringList() : FileLists.takeFirst();
    }
    QStringList Titles() const
    {
        QStringList out;
        for (const guitest::PromptRecord &r : Messages)
            out.append(r.Title);
        return out;
    }
    // Steps that accept or reject the dialog untouched.
    static Step Accept()
    {
        return [](QDialog *d) { d->accept(); };
    }
    static Step Reject()
    {
        return [](QDialog *d) { d->reject(); };
    }
};
