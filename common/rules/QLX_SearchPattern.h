#pragma once
#include <cstdint>
#include <regex.h>

// A text pattern with its operator, prepared once and then matched from any
// number of threads at once (Match is const and keeps no state).
// Text operators EQ, NE, BW, NB, CS, NC, EW, NS and Wildcard compare in
// capitals (letters a to z only); RegEx is POSIX extended, case-sensitive.
class QLX_SearchPattern {
public:
    QLX_SearchPattern() = default;
    ~QLX_SearchPattern();
    QLX_SearchPattern(const QLX_SearchPattern &) = delete;
    QLX_SearchPattern &operator=(const QLX_SearchPattern &) = delete;

    // 1 for the operators a pattern offers.
    static int IsTextOperator(std::uint32_t op);
    // Turns a to z into capitals in place.
    static void ToUpper(char *text);

    // Prepares pattern for op. 0 with a reason in problem (size bytes) when
    // the operator is not a text operator, the expression does not compile
    // or memory runs out; the pattern then matches nothing.
    int Prepare(std::uint32_t op, const char *pattern, char *problem, std::uint32_t size);
    // 1 when subject matches (negated operators included).
    int Match(const char *subject) const;
    void Clear();

private:
    std::uint32_t m_Op = 0;
    char *m_pText = nullptr;
    regex_t m_Regex = {};
    int m_RegexReady = 0;
};
