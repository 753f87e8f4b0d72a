#pragma once

#include <QDialog>
#include <QList>
#include <cstdint>

class QFormLayout;
class QLineEdit;

// A modal dialog of labelled text entries (a command name, for example).
// Run: construct, AddEntry for each entry, exec(), then GetData. GUI
// thread only.
class QLX_EntryDlg : public QDialog
{
    Q_OBJECT
public:
    // flags unused (pass 0).
    QLX_EntryDlg(QWidget *parent, const char *title, std::uint32_t flags);
    ~QLX_EntryDlg() override;

    // Appends an entry with its label and initial text (UTF-8); 1.
    int AddEntry(const char *label, const char *text);
    // Entry index's text as UTF-8 into buffer (size bytes, 256 when not
    // given), terminated; 0 and an empty buffer for a missing entry or a
    // text that does not fit (never cut). An empty text answers 1.
    int GetData(std::uint32_t index, char *buffer, std::uint32_t size = 256);
    // The entry's text; empty for a missing entry.
    QString GetText(std::uint32_t index) const;
    QLineEdit *GetEdit(std::uint32_t index) const;

private:
    QFormLayout *m_pForm = nullptr;
    QList<QLineEdit *> m_Edits;
};
