#pragma once
#include <cstdint>

#include "common/rules/QLX_SearchRule.h"

// A rule that compares one property of a file with an operator and up to two
// values (the second is the upper bound of the range operators, or a
// position) and a unit. Every rule kind except the rule list derives from it.
//
// The values are kept as the texts they were given (what Serialize writes
// back) and prepared once when set: parsed numbers, upper-cased patterns,
// compiled expressions. Evaluation reads only the prepared form.
struct PlatOwnerInfo;

class QLX_SearchRuleValue : public QLX_SearchRule {
public:
    explicit QLX_SearchRuleValue(std::uint32_t type);
    ~QLX_SearchRuleValue() override;

    int BuildDescription(QLX_OrvConfigUser *user, char *buf, std::uint32_t size) override;
    int BuildRuleDescriptor(char *buf, std::uint32_t size) override;
    int Init(QLX_OrvConfig *product, QLX_OrvConfigUser *user, QLX_ConfigObj *obj) override;
    int Init(const char *descriptor) override;
    int Serialize(QLX_ConfigObj *obj) override;
    int Deserialize(QLX_ConfigObj *obj) override;
    // As Deserialize, for an element written by ExportXml.
    int ImportXml(const pugi::xml_node &element) override;
    int ExportXml(std::uint32_t level, pugi::xml_node &parent) override;
    // Refuses an operator the kind does not offer and values that did not
    // prepare (the reason is the preparation's message).
    int IsValid(char *buf, std::uint32_t size) override;
    using QLX_Object::IsValid;
    // Checks the arguments and clears the result; a rule whose values did
    // not prepare matches nothing. The kind's Match does the test.
    int DoProcess(QLX_FileTask *task, QLX_Event *stop, tagQLX_SEARCH_RESULT *result) override;
    int GetFileInfoFlags(std::uint32_t *flags) override;

    std::uint32_t GetOperator() const { return m_Operator; }
    // Sets the operator and prepares the values again for it (a name
    // pattern, for example, keeps its case only for RegEx). Returns the
    // preparation's result.
    int SetOperator(std::uint32_t op);
    // Value texts as given (never null).
    const char *GetValue() const { return m_pValue ? m_pValue : ""; }
    const char *GetValue2() const { return m_pValue2 ? m_pValue2 : ""; }
    std::uint32_t GetUnits() const { return m_Units; }
    // Stores copies of the texts (null = empty) and the unit and prepares
    // them. 1 when they are usable; 0 when they are not (IsValid then gives
    // the reason) or a copy could not be allocated.
    int SetValues(const char *value, const char *value2, std::uint32_t units);
    // 1 when the kind offers op.
    virtual int IsOperatorAllowed(std::uint32_t op) const = 0;

protected:
    // The kind's test on a prepared rule; task and result are not null and
    // result is cleared. Same result convention as DoProcess.
    virtual int Match(QLX_FileTask *task, QLX_Event *stop, tagQLX_SEARCH_RESULT *result) = 0;
    // QLX_RULE_INFO_* flags of what the kind reads.
    virtual std::uint32_t GetNeededInfo() const = 0;
    // Examines the task's file itself (never following a link), with the
    // owner's and group's names when withNames; 0 with result->ErrorCode
    // set when it cannot be examined.
    static int LookUpFile(QLX_FileTask *task, PlatOwnerInfo *info, tagQLX_SEARCH_RESULT *result,
                          int withNames = 0);
    // Builds the prepared form from the texts, the unit and the operator.
    // Returns 1, or 0 with a reason in m_Problem.
    virtual int Prepare() = 0;
    // Noun for descriptions ("File Name"); the type table by default.
    virtual const char *GetSubjectDescr() const;
    // Text of the values for descriptions ("10 KB", "'a' and 'b'").
    virtual void DescribeValues(char *buf, std::uint32_t size) const;
    // Stores copies of the texts; 0 only when memory runs out.
    int StoreValues(const char *value, const char *value2, std::uint32_t units);
    // Stores and prepares; 1 unless memory runs out (values that do not
    // prepare are kept, as loading must not lose what was stored).
    int LoadValues(const char *value, const char *value2, std::uint32_t units);
    int SetText(char **slot, const char *text);
    int Reprepare();

    std::uint32_t m_Operator = QLX_RULE_OP_EQ;
    char *m_pValue = nullptr;
    char *m_pValue2 = nullptr;
    std::uint32_t m_Units = 0;
    int m_Prepared = 0;
    char m_Problem[128] = {};
};
