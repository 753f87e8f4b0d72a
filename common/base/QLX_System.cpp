/*
 * Offers system services as plain functions over the platform layer, turning its success flags
 * into 1 or 0. Texts go into caller buffers through QLX_StrCopy, so a long one is cut and a size
 * of 0 writes nothing.
 */
#include "common/base/QLX_System.h"

#include "common/base/QLX_String.h"
#include "platform/PlatConsole.h"
#include "platform/PlatErrors.h"
#include "platform/PlatSystem.h"

int QLX_InitSystem(std::uint32_t flags)
{
    return PlatInitProcess() ? 1 : 0;
}

char *QLX_GetHostName(char *text, std::uint32_t size)
{
    // Copying within the same statement keeps a returned temporary string alive until its
    // characters have been read.
    QLX_StrCopy(text, PlatGetHostName().c_str(), size);
    return text;
}

std::uint64_t QLX_GetProcessMemoryUsage()
{
    return PlatGetProcessMemoryUsage();
}

char *QLX_GetUserName(char *text, std::uint32_t size)
{
    QLX_StrCopy(text, PlatGetUserName().c_str(), size);
    return text;
}

int QLX_SystemLog(const char *productName, std::uint32_t messageId, int level, const char *text)
{
    return PlatSysLog(productName, messageId, level, text) ? 1 : 0;
}

int QLX_KbHit()
{
    return PlatKbHit() ? 1 : 0;
}

int QLX_GetChar()
{
    return PlatGetChar();
}

int QLX_ElevateProcessPermissions(std::uint32_t bits, std::uint32_t flags)
{
    return 1;
}

char *QLX_GetErrorDescr(std::uint32_t code, char *text, std::uint32_t size)
{
    QLX_StrCopy(text, PlatErrorText(code), size);
    return text;
}

int QLX_GetAvailableDiskLetters(QLX_ConfigObj *list)
{
    return 1;
}
