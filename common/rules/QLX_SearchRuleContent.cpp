/*
 * Searches a file's bytes for a text or a hexadecimal pattern. Prepare converts the rule's values
 * into raw bytes, a length and a position, and Match uses them for each file, either comparing the
 * bytes at one position or scanning the file in blocks. Text matches regardless of ASCII case
 * because both the pattern and the bytes read pass through UpperBytes. The pattern buffer belongs
 * to the rule and is replaced by each Prepare.
 */
#include "common/rules/QLX_SearchRuleContent.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/threads/QLX_Event.h"
#include "common/files/QLX_FileTask.h"
#include "common/rules/QLX_SearchPattern.h"
#include "platform/PlatOwner.h"

namespace {

constexpr std::size_t kBlock = 64 * 1024;

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Closes the stream on every way out.
struct FileCloser {
    std::FILE *f;
    ~FileCloser()
    {
        if (f)
            std::fclose(f);
    }
};

// Changes ASCII letters only and ignores the locale, so the bytes of multi-byte characters stay as
// they are and the length is kept.
void UpperBytes(unsigned char *p, std::size_t n)
{
    for (std::size_t i = 0; i < n; i++)
        if (p[i] >= 'a' && p[i] <= 'z')
            p[i] = static_cast<unsigned char>(p[i] - 'a' + 'A');
}

} // namespace

QLX_SearchRuleContent::QLX_SearchRuleContent(std::uint32_t type) : QLX_SearchRuleValue(type)
{
    m_Operator = QLX_RULE_OP_CS;
    Reprepare();
}

QLX_SearchRuleContent::~QLX_SearchRuleContent()
{
    std::free(m_pPattern);
}

int QLX_SearchRuleContent::IsOperatorAllowed(std::uint32_t op) const
{
    return op == QLX_RULE_OP_EQ || op == QLX_RULE_OP_NE || op == QLX_RULE_OP_CS || op == QLX_RULE_OP_NC;
}

int QLX_SearchRuleContent::Prepare()
{
    std::free(m_pPattern);
    m_pPattern = nullptr;
    m_PatternLen = 0;
    m_Position = 0;
    const char *v = GetValue();
    std::size_t len = std::strlen(v);
    // One byte per character is enough for both types, since hex needs two digits for each byte.
    // The extra byte keeps the request above zero when the value is empty.
    m_pPattern = static_cast<unsigned char *>(std::malloc(len + 1));
    if (!m_pPattern) {
        std::snprintf(m_Problem, sizeof m_Problem, "Cannot alloc %zu bytes of memory", len + 1);
        return 0;
    }
    if (m_RuleType == QLX_RULE_TEXT) {
        std::memcpy(m_pPattern, v, len);
        UpperBytes(m_pPattern, len);
        m_PatternLen = static_cast<std::uint32_t>(len);
    } else {
        int high = -1;
        for (const char *p = v; *p; p++) {
            // A separator does not end a byte: "F F D8" gives FF D8, because high keeps its digit
            // across the blank.
            if (*p == ' ' || *p == ',')
                continue;
            int d = HexDigit(*p);
            if (d < 0) {
                std::snprintf(m_Problem, sizeof m_Problem, "Invalid binary pattern - '%s' (use hex bytes)", v);
                return 0;
            }
            if (high < 0) {
                high = d;
            } else {
                m_pPattern[m_PatternLen++] = static_cast<unsigned char>(high * 16 + d);
                high = -1;
            }
        }
        if (high >= 0) {
            std::snprintf(m_Problem, sizeof m_Problem, "Invalid binary pattern - '%s' (odd digit count)", v);
            return 0;
        }
        const char *pos = GetValue2();
        if (*pos) {
            char *end = nullptr;
            errno = 0;
            unsigned long long n = std::strtoull(pos, &end, 10);
            // strtoull turns "-1" into a huge number without reporting an error, hence the
            // separate test of the first character.
            if (errno || *end || *pos == '-') {
                std::snprintf(m_Problem, sizeof m_Problem, "Invalid position - '%s'", pos);
                return 0;
            }
            m_Position = n;
        }
    }
    // Match relies on at least one byte: with a length of 0, m_PatternLen - 1 would wrap around to
    // a huge overlap.
    if (!m_PatternLen) {
        std::snprintf(m_Problem, sizeof m_Problem, "The %s is empty", GetRuleTypeDescr(m_RuleType));
        return 0;
    }
    return 1;
}

std::uint32_t QLX_SearchRuleContent::GetNeededInfo() const
{
    return QLX_RULE_INFO_CONTENT;
}

int QLX_SearchRuleContent::Match(QLX_FileTask *task, QLX_Event *stop, tagQLX_SEARCH_RESULT *result)
{
    // Only regular files have content to test; a link is never followed.
    PlatOwnerInfo info;
    if (!LookUpFile(task, &info, result))
        return 0;
    bool found = false;
    bool anywhere = m_RuleType == QLX_RULE_TEXT || m_Operator == QLX_RULE_OP_CS || m_Operator == QLX_RULE_OP_NC;
    if (info.IsRegular) {
        FileCloser fc{std::fopen(task->GetFullName(), "rb")};
        if (!fc.f) {
            result->ErrorCode = static_cast<std::uint32_t>(errno);
            return 0;
        }
        if (!anywhere) {
            // A file that ends before position plus length gives a short read and counts as not
            // found, so NE selects it.
            std::vector<unsigned char> buf(m_PatternLen);
            if (std::fseek(fc.f, static_cast<long>(m_Position), SEEK_SET) == 0 &&
                std::fread(buf.data(), 1, m_PatternLen, fc.f) == m_PatternLen)
                found = std::memcmp(buf.data(), m_pPattern, m_PatternLen) == 0;
        } else {
            // Blocks overlap by pattern length - 1 so a match across two
            // blocks is seen.
            std::size_t keep = m_PatternLen - 1;
            // have is at most keep before each read, so a full block fits behind it. A 4-byte
            // pattern keeps 3 bytes, which makes the buffer 65539 bytes long.
            std::vector<unsigned char> buf(kBlock + keep);
            std::size_t have = 0;
            for (;;) {
                if (stop && stop->Wait(0) == 1) {
                    // Matched is not set on this way out; Stopped tells the caller that the scan
                    // did not finish.
                    result->Stopped = 1;
                    return 1;
                }
                std::size_t n = std::fread(buf.data() + have, 1, kBlock, fc.f);
                if (n == 0)
                    break;
                // Only the new bytes need converting, as the tail moved to the front was converted
                // in an earlier round.
                if (m_RuleType == QLX_RULE_TEXT)
                    UpperBytes(buf.data() + have, n);
                have += n;
                if (have >= m_PatternLen &&
                    memmem(buf.data(), have, m_pPattern, m_PatternLen) != nullptr) {
                    found = true;
                    break;
                }
                std::size_t tail = have < keep ? have : keep;
                std::memmove(buf.data(), buf.data() + have - tail, tail);
                have = tail;
            }
            // fread returns 0 on an error as well as at the end of the file; without this test a
            // file that fails to read would satisfy NC.
            if (std::ferror(fc.f)) {
                result->ErrorCode = EIO;
                return 0;
            }
        }
    }
    // Anything but a regular file arrives here with found still false, so directories and links
    // match NE and NC.
    bool negated = m_Operator == QLX_RULE_OP_NE || m_Operator == QLX_RULE_OP_NC;
    result->Matched = (negated ? !found : found) ? 1 : 0;
    return 1;
}
