#pragma once
#include <cstdint>

#include "common/base/QLX_List.h"
#include "common/rules/QLX_SearchRule.h"

class QLX_SearchRuleFactory;

// A rule that holds rules (type 0): the top-level file-matching rules of a
// sync command, or a nested list inside another list. It owns its rules
// and destroys them with itself. The item ids of the rule list are the
// rules' ids.
//
// Evaluation: logic 0 (OR) selects a file when any rule matches, any other
// logic (AND) when every rule matches; an empty list matches every file.
// With match required 0 the list's answer is inverted (the list then says
// which files to leave out). Several threads may evaluate one list at once;
// changing a list needs the caller's guard.
class QLX_SearchRuleList : public QLX_SearchRule {
public:
    enum { MAX_DEPTH = 16 };

    QLX_SearchRuleList();
    ~QLX_SearchRuleList() override;

    int BuildDescription(QLX_OrvConfigUser *user, char *buf, std::uint32_t size) override;
    int GetRuleById(const char *id, std::uint32_t flags, QLX_SearchRule **rule) override;
    int Init(QLX_OrvConfig *product, QLX_OrvConfigUser *user, QLX_ConfigObj *obj) override;
    // Adds "Logic", "MatchRequired", "RuleCount" and one nested object
    // "Rule<n>" per rule (n from 0, in list order).
    int Serialize(QLX_ConfigObj *obj) override;
    // Replaces the rules by those of obj; refuses (0, list left empty)
    // unknown rule types, nesting deeper than MAX_DEPTH and bad values.
    int Deserialize(QLX_ConfigObj *obj) override;
    int ExportXml(std::uint32_t level, pugi::xml_node &parent) override;
    int DoProcess(QLX_FileTask *task, QLX_Event *stop, tagQLX_SEARCH_RESULT *result) override;
    int GetFileInfoFlags(std::uint32_t *flags) override;
    // A list is usable when each of its rules is (the first refusal is the
    // reason, prefixed by the rule's id text).
    int IsValid(char *buf, std::uint32_t size) override;
    using QLX_Object::IsValid;
    // Reads a <Rules> element (as ExportXml writes it), creating its rules
    // with factory (null: the built-in kinds).
    virtual int ImportXml(const pugi::xml_node &element, QLX_SearchRuleFactory *factory);
    int ImportXml(const pugi::xml_node &element) override;

    std::uint32_t GetRuleLogic() const { return m_RuleLogic; }
    void SetRuleLogic(std::uint32_t logic) { m_RuleLogic = logic; }
    int GetMatchRequired() const { return m_MatchRequired; }
    void SetMatchRequired(int required) { m_MatchRequired = required; }
    QLX_List<QLX_SearchRule *> *GetRuleList() { return &m_RuleList; }
    std::uint32_t GetRuleCount() const { return m_RuleList.Count(); }
    // "OR" for logic 0, else "AND".
    const char *GetRuleLogicDescr() const;
    // First rule of this list (not below) with that id; 1 or 0.
    int GetRule(std::uint32_t id, QLX_SearchRule **rule);

    // Creates a rule of the kind named (factory names: "NAME", "EXTENSION",
    // ...) at the end with a new id; 1 and *rule, or 0. factory may be null
    // (the built-in kinds).
    int AddRule(QLX_SearchRuleFactory *factory, const char *kind, QLX_SearchRule **rule);
    // Creates a rule of that type at position (0xFFFFFFFF: the end) with id
    // (0xFFFFFFFF: a new id); 1 and *rule, or 0. factory may be null.
    int AddRule(QLX_SearchRuleFactory *factory, std::uint32_t type, QLX_SearchRule **rule,
                std::uint32_t position, std::uint32_t id);
    // Takes over rule (made by the caller with new) at the end with a new
    // id; 0 (rule destroyed) when it cannot be added.
    int AppendRule(QLX_SearchRule *rule);
    // Removes and destroys the first rule with that id; 1 or 0.
    int DeleteRule(std::uint32_t id);
    // Destroys every rule; the next new id is 0 again.
    void ClearRules();

    // Applies the list to the file of task: non-zero when the file is
    // selected; 0 also when stop was set during the test. stop may be null;
    // it is polled (Wait(0)), so it must be a manual-reset event such as a
    // thread's stop event. A rule that cannot read the file (content, EXIF)
    // does not match.
    int Evaluate(QLX_FileTask *task, QLX_Event *stop);

    // Copies the rules of other (deep); 1 or 0 (this list then empty).
    int CopyFrom(const QLX_SearchRuleList &other);

private:
    int DeserializeAt(QLX_ConfigObj *obj, std::uint32_t depth);
    int ImportXmlAt(const pugi::xml_node &element, QLX_SearchRuleFactory *factory, std::uint32_t depth);
    int Adopt(QLX_SearchRule *rule, std::uint32_t position, std::uint32_t id);

    int m_MatchRequired = 1;
    std::uint32_t m_RuleLogic = 1;
    std::uint32_t m_Reserved = 0;
    QLX_List<QLX_SearchRule *> m_RuleList;
};
