/*
 * Keeps one small text file in the state directory for a running command, named by the command id
 * and holding the session number and the start time. The files are the sole state the methods
 * share: Set writes one, Clear deletes it, and TakeAll parses and deletes what is left. TakeAll
 * has to run before the first Set of a process, since it cannot tell the mark of a live run from a
 * leftover one. Failures show as 0, an empty path or a missing entry, not as a report.
 */
#include "server/QLX_RunMark.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/config/QLX_ConfigRoot.h"
#include "platform/PlatDir.h"
#include "platform/PlatErrors.h"
#include "platform/PlatFile.h"

namespace {

constexpr char kPrefix[] = "run-";
constexpr char kSuffix[] = ".active";

std::string MarkName(std::uint32_t commandId)
{
    return kPrefix + std::to_string(commandId) + kSuffix;
}

}  // namespace

std::string QLX_RunMark::GetPath(std::uint32_t commandId)
{
    try {
        return QLX_GetStatePath(MarkName(commandId).c_str());
    } catch (const std::bad_alloc &) {
        return std::string();
    }
}

int QLX_RunMark::Set(std::uint32_t commandId, std::uint32_t sessionId)
{
    std::string dir, path;
    try {
        dir = QLX_GetStatePath();
        if (dir.empty())
            return 0;
        path = PlatPathJoin(dir, MarkName(commandId));
    } catch (const std::bad_alloc &) {
        return 0;
    }
    tagQLX_DATE d{};
    tagQLX_TIME t{};
    QLX_GetCurrentDateTime(&d, &t);
    char text[96];
    // Session 12 at four minutes past nine is written as "12", the date and "9:4:0", unpadded,
    // then a line end. TakeAll demands that line end, which shows that the line was written whole.
    int n = std::snprintf(text, sizeof text, "%" PRIu32 " %u-%u-%u %u:%u:%u\n", sessionId, d.Year, d.Month, d.Day,
                          t.Hour, t.Minute, t.Second);
    std::uint32_t err = 0;
    if (!PlatIsDir(dir.c_str()) && !PlatMakeDirs(dir.c_str(), 0700, &err))
        return 0;
    PlatOpenSpec spec;
    spec.Read = false;
    spec.Write = true;
    spec.NoFollow = true;
    spec.Create = PLAT_CREATE_ALWAYS;
    spec.Mode = 0600;
    PlatFd fd;
    return PlatFileOpen(path.c_str(), spec, fd, &err) && PlatWriteFull(fd.Get(), text, std::size_t(n), &err);
}

void QLX_RunMark::Clear(std::uint32_t commandId)
{
    std::string path = GetPath(commandId);
    std::uint32_t err = 0;
    if (!path.empty())
        PlatDeleteFile(path.c_str(), &err);
}

std::vector<QLX_RunMark::Found> QLX_RunMark::TakeAll()
{
    std::vector<Found> found;
    try {
        std::string dir = QLX_GetStatePath();
        std::vector<PlatDirEntry> entries;
        std::uint32_t err = 0;
        if (dir.empty() || !PlatIsDir(dir.c_str()) || !PlatListDir(dir.c_str(), entries, &err, true))
            return found;
        const std::size_t pre = sizeof kPrefix - 1, suf = sizeof kSuffix - 1;
        for (const PlatDirEntry &e : entries) {
            const std::string &name = e.Name;
            // pre is 4 and suf is 7, so a name needs at least 12 characters: "run-7.active" leaves
            // the id "7", while "run-.active" is passed over. Files with other names stay on disk.
            if (e.Stat.Kind != PLAT_KIND_FILE || name.size() <= pre + suf || name.compare(0, pre, kPrefix) != 0 ||
                name.compare(name.size() - suf, suf, kSuffix) != 0)
                continue;
            const std::string path = PlatPathJoin(dir, name);
            std::string text;
            Found f;
            unsigned y = 0, mo = 0, da = 0, h = 0, mi = 0, s = 0;
            char tail = 0;
            const std::string id = name.substr(pre, name.size() - pre - suf);
            char *end = nullptr;
            unsigned long cid = std::strtoul(id.c_str(), &end, 10);
            // The count reaches eight only if the character after the seconds was read too, so a
            // line cut short fails. The upper limit on cid matters where unsigned long has 64
            // bits; seconds up to 61 leave room for leap seconds.
            bool ok = !id.empty() && end && !*end && cid <= 0xFFFFFFFFul &&
                      PlatReadWholeFile(path.c_str(), text, &err, 256) &&
                      std::sscanf(text.c_str(), "%" SCNu32 " %u-%u-%u %u:%u:%u%c", &f.SessionId, &y, &mo, &da, &h,
                                  &mi, &s, &tail) == 8 &&
                      tail == '\n' && mo >= 1 && mo <= 12 && da >= 1 && da <= 31 && h < 24 && mi < 60 && s < 62;
            PlatDeleteFile(path.c_str(), &err);
            if (!ok)
                continue;
            f.CommandId = std::uint32_t(cid);
            f.Date.Year = std::uint16_t(y);
            f.Date.Month = std::uint16_t(mo);
            f.Date.Day = std::uint16_t(da);
            f.Time.Hour = std::uint16_t(h);
            f.Time.Minute = std::uint16_t(mi);
            f.Time.Second = std::uint16_t(s);
            found.push_back(f);
        }
    } catch (const std::bad_alloc &) {
    }
    // After a failed allocation the marks collected so far are still returned, since their files
    // are already gone.
    return found;
}
