#pragma once
#include <cstdint>

#include "common/base/QLX_List.h"
#include "common/base/QLX_Object.h"

class QLX_SearchRule;

// One rule kind: its factory name, its type and how to make one.
struct tagQLX_SEARCH_RULE_FACTORY {
    const char *Name;       // "NAME", "EXTENSION", ...
    std::uint32_t RuleType; // QLX_RULE_*
    // A new rule of the type (valid flag set), or null when out of memory.
    QLX_SearchRule *(*Create)(std::uint32_t type);
};

// The registry of rule kinds, one entry per rule type 0 to 21:
//  0 "LIST", 1 "NAME", 2 "PATH", 3 "FULLNAME", 4 "DIRNAME", 5 "BASENAME",
//  6 "EXTENSION", 7 "SIZE", 8 "ACCESSTIME", 9 "CREATIONTIME", 10 "MODTIME",
//  11 "ATTRIBUTES", 12 "BINARY", 13 "TEXT", 14 "CATEGORY", 15 "ACCESSDATE",
//  16 "CREATIONDATE", 17 "MODDATE", 18 "EXIF", 19 "GROUP", 20 "LINK",
//  21 "USER".
// The entries are static; the factory may be shared by threads once built.
class QLX_SearchRuleFactory : public QLX_Object {
public:
    // flags is unused (callers pass 1).
    explicit QLX_SearchRuleFactory(std::uint32_t flags = 1);
    ~QLX_SearchRuleFactory() override;

    QLX_List<tagQLX_SEARCH_RULE_FACTORY *> *GetRuleList() { return &m_RuleList; }

    // New rule of the named kind (exact, case-insensitive) or type; null
    // when the kind is unknown or memory runs out. The caller owns it.
    QLX_SearchRule *CreateRule(const char *kind);
    QLX_SearchRule *CreateRule(std::uint32_t type);
    // Factory name of a type; null when unknown.
    static const char *GetKindName(std::uint32_t type);
    // A rule of that type or kind without a factory object (the static
    // table); null when unknown or out of memory.
    static QLX_SearchRule *CreateRuleOfType(std::uint32_t type);
    static QLX_SearchRule *CreateRuleOfKind(const char *kind);
    // 1 when rules of that type offer the operator (what IsValid accepts);
    // 0 for a rule list (it has no operator) and for unknown types.
    static int IsOperatorOfType(std::uint32_t type, std::uint32_t op);

private:
    QLX_List<tagQLX_SEARCH_RULE_FACTORY *> m_RuleList;
};
