#pragma once
#include <QWidget>
#include <cstdint>

class QLabel;

// A status line: an icon chosen by level (0 idle, 1 success, 4 warning or
// busy, 5 failure) and a plain text.
class QLX_StatusLabel : public QWidget {
    Q_OBJECT
public:
    explicit QLX_StatusLabel(QWidget *parent);
    void SetFontSize(int size);
    int GetFontSize() const { return m_FontSize; }
    void SetBoldFont(int bold);
    int GetBoldFont() const { return m_Bold; }
    void SetStatusString(std::uint32_t level, const QString &text);
    QString GetStatusString() const;
    std::uint32_t GetLevel() const { return m_Level; }

private:
    void ApplyFont();

    QLabel *m_pIcon;
    QLabel *m_pText;
    int m_FontSize = 0;
    int m_Bold = 0;
    std::uint32_t m_Level = 0;
};
