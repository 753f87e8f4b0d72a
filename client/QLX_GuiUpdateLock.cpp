/*
 * Raises the window's update counter for a scope and lowers it afterwards, stopping at zero; a
 * null window is accepted.
 */
#include "client/QLX_GuiUpdateLock.h"

#include "client/QLX_CobalithGui.h"

QLX_GuiUpdateLock::QLX_GuiUpdateLock(QLX_CobalithGui *window) : m_pWindow(window)
{
    if (m_pWindow)
        m_pWindow->GuiUpdateCounter()++;
    m_Valid = 1;
}

QLX_GuiUpdateLock::~QLX_GuiUpdateLock()
{
    if (m_pWindow && m_pWindow->GuiUpdateCounter() > 0)
        m_pWindow->GuiUpdateCounter()--;
}
