/*
 * Copies, clears and prints a single protocol message. The payload object settles validity:
 * constructors and assignment both take the message's valid flag from a payload's IsValid.
 * Assignment goes through a temporary duplicate because a payload can only be duplicated by its
 * copy constructor.
 */
#include "common/net/QLX_NetMessage.h"

#include <cstring>

#include "common/base/QLX_Heap.h"

QLX_NetMessage::QLX_NetMessage() : m_Data("Data")
{
    m_Valid = m_Data.IsValid();
}

QLX_NetMessage::~QLX_NetMessage() {}

QLX_NetMessage::QLX_NetMessage(const QLX_NetMessage &other)
    : QLX_Object(), m_ControlCode(other.m_ControlCode), m_ControlFlags(other.m_ControlFlags),
      m_Data(other.m_Data), m_Attachment(other.m_Attachment)
{
    std::memcpy(m_CommandName, other.m_CommandName, sizeof(m_CommandName));
    m_Valid = m_Data.IsValid();
}

QLX_NetMessage &QLX_NetMessage::operator=(const QLX_NetMessage &other)
{
    if (this == &other)
        return *this;
    m_ControlCode = other.m_ControlCode;
    m_ControlFlags = other.m_ControlFlags;
    std::memcpy(m_CommandName, other.m_CommandName, sizeof(m_CommandName));
    // Objects are duplicated only by their copy constructor: copy the
    // children of a fresh duplicate over.
    QLX_ConfigObj copy(other.m_Data);
    // Cleared only after the duplicate above is complete, since the old fields are gone from here
    // on.
    m_Data.Clear();
    m_Data.SetName(copy.GetName());
    // Each field leaves copy's list before m_Data takes it, so it is never in both, and the loop
    // ends once copy is empty.
    while (QLX_Field *f = copy.GetFieldList()->GetHead()) {
        copy.GetFieldList()->RemoveListItem(f);
        m_Data.AddField(f);
    }
    m_Attachment = other.m_Attachment;
    m_Valid = copy.IsValid();
    return *this;
}

void QLX_NetMessage::SetCommandName(const char *name)
{
    QLX_CopyText(m_CommandName, sizeof(m_CommandName), name);
}

void QLX_NetMessage::Reset()
{
    m_ControlCode = 0;
    m_ControlFlags = 0;
    std::memset(m_CommandName, 0, sizeof(m_CommandName));
    m_Data.Clear();
    m_Attachment.clear();
}

QLX_NetMessage::PrintableName QLX_NetMessage::GetPrintableName() const
{
    PrintableName out;
    std::size_t i = 0;
    // Stops at the terminator or after 63 characters, leaving the last byte for the closing zero.
    for (; i + 1 < sizeof(out.Text) && m_CommandName[i]; ++i) {
        // Unsigned, so bytes from 0x80 up (UTF-8 text) are not negative and do not count as
        // control characters.
        unsigned char c = static_cast<unsigned char>(m_CommandName[i]);
        out.Text[i] = c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
    }
    out.Text[i] = 0;
    return out;
}
