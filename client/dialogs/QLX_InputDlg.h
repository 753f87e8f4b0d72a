#pragma once

#include <QDialog>
#include <cstdint>

class QLineEdit;

// A modal dialog that asks for one line of text (an excluded directory,
// for example). Run: construct, optionally FillDialog, exec(), then
// GetInputValue. GUI thread only.
class QLX_InputDlg : public QDialog
{
    Q_OBJECT
public:
    // flags and reserved are kept for the callers' form (pass 1 and 0).
    QLX_InputDlg(QWidget *parent, const char *title, std::uint32_t flags, std::uint32_t reserved);
    ~QLX_InputDlg() override;

    // Presets the text (UTF-8); 1.
    int FillDialog(const char *text);
    // The entered text as UTF-8 into buffer (size bytes, terminated); 0 and
    // an empty buffer when nothing was entered or it does not fit (never
    // cut). flags unused (0).
    int GetInputValue(char *buffer, std::uint32_t size, std::uint32_t flags);

    QLineEdit *GetEdit() const { return m_pEdit; }

private:
    QLineEdit *m_pEdit = nullptr;
};
