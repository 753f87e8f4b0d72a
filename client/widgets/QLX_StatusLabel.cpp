/*
 * Shows a status level as an icon beside a plain text. The constructor builds both labels and then
 * goes through SetStatusString, so a new widget starts at level 0 with an empty text. Font size
 * and boldness are kept as separate settings and put on the text label together by ApplyFont, so
 * the two setters may be called in either order.
 */
#include "client/widgets/QLX_StatusLabel.h"

#include <QHBoxLayout>
#include <QLabel>

namespace {

const char *IconOf(std::uint32_t level)
{
    switch (level) {
    case 1: return ":/images/ready_16px.png";
    // Runs in progress or held: the sync mark, not an alarm.
    case 4: return ":/images/sync_16px.png";
    case 5: return ":/images/error_16px.png";
    default: return ":/images/idle_16px.png";
    }
}

} // namespace

QLX_StatusLabel::QLX_StatusLabel(QWidget *parent) : QWidget(parent)
{
    m_pIcon = new QLabel(this);
    m_pIcon->setFixedSize(24, 24);
    m_pIcon->setAlignment(Qt::AlignCenter);
    m_pText = new QLabel(this);
    // Markup in a status text is shown literally instead of being interpreted.
    m_pText->setTextFormat(Qt::PlainText);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 0, 6, 0);
    layout->addWidget(m_pIcon);
    layout->addWidget(m_pText, 1);
    SetStatusString(0, QString());
}

void QLX_StatusLabel::SetFontSize(int size)
{
    m_FontSize = size;
    ApplyFont();
}

void QLX_StatusLabel::SetBoldFont(int bold)
{
    m_Bold = bold;
    ApplyFont();
}

void QLX_StatusLabel::ApplyFont()
{
    QFont f = m_pText->font();
    // With no size set (0), the label keeps the font size it already has.
    if (m_FontSize > 0)
        f.setPixelSize(m_FontSize);
    f.setBold(m_Bold != 0);
    m_pText->setFont(f);
}

void QLX_StatusLabel::SetStatusString(std::uint32_t level, const QString &text)
{
    m_Level = level;
    m_pIcon->setPixmap(QIcon(IconOf(level)).pixmap(16, 16).scaled(20, 20, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    m_pText->setText(text);
}

QString QLX_StatusLabel::GetStatusString() const { return m_pText->text(); }
