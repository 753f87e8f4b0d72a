/*
 * Prepares one text pattern for one operator and then tests subjects against it. Prepare drops the
 * earlier pattern, keeps its own copy of the new one and either capitalises it or, for a regular
 * expression, estimates its compiled size and then compiles it. For the other operators Match
 * capitalises the subject in the same way before comparing, so both sides have to go through
 * ToUpper. Prepare and Clear change the state that Match reads, so neither may run while another
 * thread is matching.
 */
#include "common/rules/QLX_SearchPattern.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fnmatch.h>
#include <string>

#include "common/rules/QLX_SearchRule.h"

namespace {

// Upper-cased copy for comparisons; names are short, so a small stack
// buffer covers nearly every case.
class UpperText {
public:
    explicit UpperText(const char *text)
    {
        std::size_t n = std::strlen(text);
        // The terminator needs a byte too: a text of 511 characters still fits m_Small, one of 512
        // goes to m_Big.
        if (n < sizeof m_Small) {
            std::memcpy(m_Small, text, n + 1);
            m_pText = m_Small;
        } else {
            m_Big.assign(text, n);
            m_pText = m_Big.data();
        }
        QLX_SearchPattern::ToUpper(m_pText);
        m_Len = n;
    }
    const char *Text() const { return m_pText; }
    std::size_t Length() const { return m_Len; }

private:
    char m_Small[512];
    std::string m_Big;
    // Points into this object's own storage, m_Small or m_Big, so it holds only while the object
    // stays in place.
    char *m_pText;
    std::size_t m_Len;
};

// The C library's compiler copies a bounded repetition's operand once per
// count, so nested counts multiply: "(a{999}){999}" asks for a million nodes
// and gigabytes. This walks the expression and estimates the compiled size
// before the library sees it.
constexpr std::uint64_t kRegexBudget = 4096;

// Multiplies two estimates without overflow: factors up to 4096 give at most 16,777,216, and a
// larger factor gives 4097, which is over the budget already.
std::uint64_t Grow(std::uint64_t a, std::uint64_t b)
{
    return a > kRegexBudget || b > kRegexBudget ? kRegexBudget + 1 : a * b;
}

// Estimate for one open group: total sums its parts so far, last is the size of the newest part,
// which a following repetition multiplies.
struct RegexFrame {
    std::uint64_t total = 0;
    std::uint64_t last = 0;
};

// Skips a bracket expression starting at '['; returns the index past ']'.
std::size_t SkipBracket(const char *p, std::size_t i)
{
    i++;
    if (p[i] == '^')
        i++;
    // A ']' in first place is a member and not the end: "[]a]" closes at index 3, so the result is
    // 4.
    if (p[i] == ']')
        i++;
    while (p[i] && p[i] != ']') {
        // A class such as "[:alpha:]" brings a ']' of its own and is skipped whole; otherwise
        // "[[:alpha:]]" would seem to end one character early.
        if (p[i] == '[' && (p[i + 1] == ':' || p[i + 1] == '.' || p[i + 1] == '=')) {
            char close = p[i + 1];
            const char *end = std::strchr(p + i + 2, close);
            while (end && end[1] != ']')
                end = std::strchr(end + 1, close);
            if (!end)
                return std::strlen(p);
            i = static_cast<std::size_t>(end - p) + 2;
            continue;
        }
        i++;
    }
    return p[i] ? i + 1 : i;
}

// Adds up nodes token by token, with one frame per open group. For "(a{999}){999}" the 'a' counts
// 1 and its repetition 999 more, so the group closes with 1000 + 1 = 1001 nodes; the outer count
// then adds 1001 * 999 = 999,999 and the pattern is refused. The result is only an estimate, and
// syntax errors are left for regcomp to report.
bool RegexWithinBudget(const char *p)
{
    RegexFrame frames[64];
    int depth = 0;
    std::uint64_t nodes = 0;
    std::size_t i = 0;
    auto add = [&](std::uint64_t size) {
        RegexFrame &f = frames[depth];
        f.total += size;
        f.last = size;
        nodes += size;
    };
    while (p[i]) {
        char c = p[i];
        if (c == '\\' && p[i + 1]) {
            add(1);
            i += 2;
        } else if (c == '[') {
            add(1);
            i = SkipBracket(p, i);
        } else if (c == '(') {
            // frames[0] is the top level, so 63 groups may be open at once; one more would write
            // past the array.
            if (depth + 1 >= 64)
                return false;
            frames[++depth] = RegexFrame();
            i++;
        } else if (c == ')' && depth > 0) {
            // The group's parts are counted already; it is one node more.
            std::uint64_t size = frames[depth].total + 1;
            depth--;
            frames[depth].total += size;
            frames[depth].last = size;
            nodes += 1;
            i++;
        } else if (c == '*' || c == '+' || c == '?') {
            // "x+" becomes "xx*" inside the library.
            RegexFrame &f = frames[depth];
            f.total += f.last;
            nodes += f.last;
            f.last = Grow(f.last, 2);
            i++;
        } else if (c == '{') {
            std::size_t j = i + 1;
            std::uint64_t lo = 0, hi = 0;
            bool digits = false;
            while (p[j] >= '0' && p[j] <= '9') {
                lo = lo * 10 + static_cast<std::uint64_t>(p[j] - '0');
                // Checked after each digit, so a long run of digits is refused before lo can
                // overflow.
                if (lo > kRegexBudget)
                    return false;
                digits = true;
                j++;
            }
            hi = lo;
            if (p[j] == ',') {
                j++;
                if (p[j] >= '0' && p[j] <= '9') {
                    hi = 0;
                    while (p[j] >= '0' && p[j] <= '9') {
                        hi = hi * 10 + static_cast<std::uint64_t>(p[j] - '0');
                        if (hi > kRegexBudget)
                            return false;
                        j++;
                    }
                } else {
                    // An open-ended count is charged one copy more than its minimum: "{3,}" counts
                    // as 4.
                    hi = lo + 1;
                }
            }
            // A '{' with no count after it, as in "{x", is charged as an ordinary character, and
            // the walk goes on right behind it.
            if (!digits && p[j] != '}') {
                add(1);
                i++;
                continue;
            }
            if (p[j] == '}')
                j++;
            std::uint64_t count = hi > lo ? hi : lo;
            RegexFrame &f = frames[depth];
            std::uint64_t grown = Grow(f.last, count > 0 ? count : 1);
            f.total += grown;
            nodes += grown;
            f.last = grown;
            i = j;
        } else {
            add(1);
            i++;
        }
        if (nodes > kRegexBudget || frames[depth].total > kRegexBudget)
            return false;
    }
    return true;
}

} // namespace

QLX_SearchPattern::~QLX_SearchPattern()
{
    Clear();
}

void QLX_SearchPattern::Clear()
{
    std::free(m_pText);
    m_pText = nullptr;
    // m_Regex is freed only after a successful regcomp, and resetting the flag keeps the
    // destructor from freeing it again.
    if (m_RegexReady)
        regfree(&m_Regex);
    m_RegexReady = 0;
}

int QLX_SearchPattern::IsTextOperator(std::uint32_t op)
{
    switch (op) {
    case QLX_RULE_OP_EQ:
    case QLX_RULE_OP_NE:
    case QLX_RULE_OP_BW:
    case QLX_RULE_OP_NB:
    case QLX_RULE_OP_CS:
    case QLX_RULE_OP_NC:
    case QLX_RULE_OP_EW:
    case QLX_RULE_OP_NS:
    case QLX_RULE_OP_REGEX:
    case QLX_RULE_OP_WILDCARD:
        return 1;
    default:
        return 0;
    }
}

void QLX_SearchPattern::ToUpper(char *text)
{
    for (; text && *text; text++)
        if (*text >= 'a' && *text <= 'z')
            *text = static_cast<char>(*text - 'a' + 'A');
}

int QLX_SearchPattern::Prepare(std::uint32_t op, const char *pattern, char *problem,
                               std::uint32_t size)
{
    Clear();
    m_Op = op;
    if (!IsTextOperator(op)) {
        std::snprintf(problem, size, "Operator '%s' cannot compare texts",
                      QLX_SearchRule::GetOpDescriptor(op));
        return 0;
    }
    m_pText = strdup(pattern ? pattern : "");
    if (!m_pText) {
        std::snprintf(problem, size, "Cannot alloc %zu bytes of memory",
                      std::strlen(pattern ? pattern : "") + 1);
        return 0;
    }
    // A regular expression skips this step, since capitals would change its meaning: "[a-z]" would
    // become "[A-Z]".
    if (op != QLX_RULE_OP_REGEX) {
        ToUpper(m_pText);
        return 1;
    }
    if (!RegexWithinBudget(m_pText)) {
        std::snprintf(problem, size, "Invalid regular expression: %s",
                      "repetition counts too large");
        return 0;
    }
    int rc = regcomp(&m_Regex, m_pText, REG_EXTENDED | REG_NOSUB);
    if (rc != 0) {
        char why[96];
        regerror(rc, &m_Regex, why, sizeof why);
        std::snprintf(problem, size, "Invalid regular expression: %s", why);
        return 0;
    }
    m_RegexReady = 1;
    return 1;
}

int QLX_SearchPattern::Match(const char *subject) const
{
    // A null subject matches nothing, even under a negated operator, because this returns before
    // the result is inverted.
    if (!m_pText || !subject)
        return 0;
    if (m_Op == QLX_RULE_OP_REGEX)
        return m_RegexReady && regexec(&m_Regex, subject, 0, nullptr, 0) == 0;

    UpperText s(subject);
    std::size_t plen = std::strlen(m_pText);
    const char *t = s.Text();
    std::size_t tlen = s.Length();
    int hit = 0;
    switch (m_Op) {
    case QLX_RULE_OP_EQ:
    case QLX_RULE_OP_NE:
        hit = std::strcmp(t, m_pText) == 0;
        break;
    case QLX_RULE_OP_BW:
    case QLX_RULE_OP_NB:
        // An empty pattern has plen 0 and so begins every subject.
        hit = std::strncmp(t, m_pText, plen) == 0;
        break;
    case QLX_RULE_OP_CS:
    case QLX_RULE_OP_NC:
        hit = std::strstr(t, m_pText) != nullptr;
        break;
    case QLX_RULE_OP_EW:
    case QLX_RULE_OP_NS:
        // The length test keeps the start inside the text: "REPORT.TXT" (10) against ".TXT" (4)
        // compares from offset 6.
        hit = tlen >= plen && std::memcmp(t + tlen - plen, m_pText, plen) == 0;
        break;
    case QLX_RULE_OP_WILDCARD:
        // Without FNM_PATHNAME a '*' also matches '/', so "*.TXT" selects "DIR/A.TXT".
        hit = fnmatch(m_pText, t, 0) == 0;
        break;
    default:
        return 0;
    }
    return QLX_SearchRule::IsNotOperator(m_Op) ? !hit : hit;
}
