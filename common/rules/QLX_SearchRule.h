#pragma once
#include <cstdint>

#include "common/base/QLX_Object.h"

class QLX_OrvConfig;
class QLX_OrvConfigUser;
class QLX_ConfigObj;
class QLX_FileTask;
class QLX_Event;
class QLX_SearchRuleList;
namespace pugi {
class xml_node;
}

// Rule types: the property of a file that a rule tests.
enum : std::uint32_t {
    QLX_RULE_NESTED = 0,        // a nested rule list
    QLX_RULE_FILE_NAME = 1,     // name with extension
    QLX_RULE_FILE_PATH = 2,     // directory path of the file
    QLX_RULE_FULL_NAME = 3,     // directory and name joined
    QLX_RULE_DIR_NAME = 4,      // last component of the directory path
    QLX_RULE_BASE_NAME = 5,     // name without its extension
    QLX_RULE_EXTENSIONS = 6,    // one of a list of extensions
    QLX_RULE_FILE_SIZE = 7,
    QLX_RULE_ACCESS_TIME = 8,   // age of the last access
    QLX_RULE_CREATION_TIME = 9, // age of the creation
    QLX_RULE_MOD_TIME = 10,     // age of the last modification
    QLX_RULE_ATTRIBUTES = 11,
    QLX_RULE_BINARY = 12,       // bytes at a position (or anywhere)
    QLX_RULE_TEXT = 13,         // a text inside the file
    QLX_RULE_CATEGORY = 14,     // file category by extension
    QLX_RULE_ACCESS_DATE = 15,  // calendar date of the last access
    QLX_RULE_CREATION_DATE = 16,
    QLX_RULE_MOD_DATE = 17,
    QLX_RULE_EXIF_TAG = 18,     // value of a JPEG EXIF tag
    QLX_RULE_GROUP_NAME = 19,   // owning group
    QLX_RULE_LINK_TARGET = 20,  // target text of a symbolic link
    QLX_RULE_USER_NAME = 21,    // owning user
    QLX_RULE_TYPE_COUNT = 22,
};

// Rule operators (GetOpDescriptor / GetOpDescriptorEx name them).
enum : std::uint32_t {
    QLX_RULE_OP_EQ = 0,
    QLX_RULE_OP_LT = 1,
    QLX_RULE_OP_GT = 2,
    QLX_RULE_OP_LE = 3,
    QLX_RULE_OP_GE = 4,
    QLX_RULE_OP_IN = 5,  // value <= x <= value2
    QLX_RULE_OP_NI = 6,
    QLX_RULE_OP_NE = 7,
    QLX_RULE_OP_BW = 8,
    QLX_RULE_OP_NB = 9,
    QLX_RULE_OP_CS = 10,
    QLX_RULE_OP_NC = 11,
    QLX_RULE_OP_EW = 12,
    QLX_RULE_OP_NS = 13,
    QLX_RULE_OP_TODAY = 14,
    QLX_RULE_OP_WEEK = 15,
    QLX_RULE_OP_MONTH = 16,
    QLX_RULE_OP_YEAR = 17,
    QLX_RULE_OP_NONE = 18,
    QLX_RULE_OP_REGEX = 19,
    QLX_RULE_OP_WILDCARD = 20,
};

// What a rule needs to know about a file beyond the file task's names
// (GetFileInfoFlags). A caller that fills a task cheaply may skip work that
// no rule of a list asks for.
enum : std::uint32_t {
    QLX_RULE_INFO_NAME = 0x01,    // names and extension of the task
    QLX_RULE_INFO_SIZE = 0x02,    // size of the task
    QLX_RULE_INFO_DATES = 0x04,   // file dates of the task
    QLX_RULE_INFO_ATTR = 0x08,    // attributes of the task
    QLX_RULE_INFO_CONTENT = 0x10, // the rule opens and reads the file
    QLX_RULE_INFO_OWNER = 0x20,   // the rule looks up owner, group or link
};

// Outcome of one rule on one file.
struct tagQLX_SEARCH_RESULT {
    std::uint32_t Matched;   // 1 when the rule selects the file
    std::uint32_t Stopped;   // 1 when the stop event cut the test short
    std::uint32_t ErrorCode; // system error when the file could not be read
};

// One file-matching rule. Kinds derive from it; a rule list (type 0) is
// itself a rule. Rules are made by QLX_SearchRuleFactory and owned by the
// list that holds them.
//
// Evaluation (DoProcess) reads the rule and the task only: several threads
// may evaluate the same rule at once, as long as nobody changes it then.
class QLX_SearchRule : public QLX_Object {
public:
    explicit QLX_SearchRule(std::uint32_t type = QLX_RULE_FILE_NAME);
    ~QLX_SearchRule() override;

    // Readable description for operators ("File Name Begins With 'A'");
    // user may be null. Cut to the buffer; 1 when it fitted.
    virtual int BuildDescription(QLX_OrvConfigUser *user, char *buf, std::uint32_t size);
    // Compact one-line form "TYPE OP value[|value2[|units]]" that Init(text)
    // reads back. Cut to the buffer; 1 when it fitted.
    virtual int BuildRuleDescriptor(char *buf, std::uint32_t size);
    // Id text that finds this rule again from the top of its tree
    // (GetRuleById): "R" for a top list, then ".<rule id>" per level, e.g.
    // "R.2.0". depth (may be null) gets the number of levels below the top.
    // 0 when the buffer is too small (buffer left empty).
    virtual int BuildFullId(char *buf, std::uint32_t size, std::uint32_t *depth);
    // Finds the rule with that id text in the tree below (and including)
    // this rule; flags unused (pass 0). 1 with *rule set, else 0.
    virtual int GetRuleById(const char *id, std::uint32_t flags, QLX_SearchRule **rule);
    // Reads the rule from a configuration object (as Deserialize); the
    // configurations may be null.
    virtual int Init(QLX_OrvConfig *product, QLX_OrvConfigUser *user, QLX_ConfigObj *obj);
    // Reads the rule from its descriptor text (BuildRuleDescriptor).
    virtual int Init(const char *descriptor);
    // Adds the rule's fields to obj ("Name", "Id", "Type" and the kind's own).
    virtual int Serialize(QLX_ConfigObj *obj);
    // Reads what Serialize wrote; 0 when obj does not hold a rule of this
    // type (values that do not prepare are kept; IsValid refuses them).
    virtual int Deserialize(QLX_ConfigObj *obj);
    // Reads the rule from an XML element written by ExportXml.
    virtual int ImportXml(const pugi::xml_node &element);
    // Appends one element <Rule .../> for the rule to parent; level is the
    // nesting depth (0 at the top).
    virtual int ExportXml(std::uint32_t level, pugi::xml_node &parent);
    // Tests the file of task. Returns 1 when the test ran (result filled),
    // 0 when it could not (result->ErrorCode says why; Matched is 0).
    // stop may be null; when set, long tests end early with Stopped = 1.
    virtual int DoProcess(QLX_FileTask *task, QLX_Event *stop, tagQLX_SEARCH_RESULT *result) = 0;
    // ORs the QLX_RULE_INFO_* flags the rule reads into *flags; 1.
    virtual int GetFileInfoFlags(std::uint32_t *flags) = 0;
    // 1 when the rule can be used; else 0 with the reason in buf.
    virtual int IsValid(char *buf, std::uint32_t size) = 0;
    using QLX_Object::IsValid;

    const char *GetRuleName() const { return m_RuleName; }
    // Cut to 63 characters.
    void SetRuleName(const char *name);
    std::uint32_t GetRuleId() const { return m_RuleId; }
    void SetRuleId(std::uint32_t id) { m_RuleId = id; }
    std::uint32_t GetRuleType() const { return m_RuleType; }
    void SetRuleType(std::uint32_t type) { m_RuleType = type; }
    QLX_SearchRuleList *GetParent() const { return m_pParent; }
    void SetParent(QLX_SearchRuleList *parent) { m_pParent = parent; }

    // 1 for the negated operators 6, 7, 9, 11 and 13.
    static int IsNotOperator(std::uint32_t op);
    // "Equals", "Less Than", ...; "" outside the table.
    static const char *GetOpDescriptor(std::uint32_t op);
    // "EQ", "LT", ...; "" outside the table.
    static const char *GetOpDescriptorEx(std::uint32_t op);
    // Operator by its short code ("EQ"), case-insensitive; 0xFFFFFFFF when
    // unknown.
    static std::uint32_t GetOpByDescriptorEx(const char *code);
    // Display name of a rule type ("File Name", "Nested Rules", ...);
    // "Rule Value" outside the table.
    static const char *GetRuleTypeDescr(std::uint32_t type);
    // Name of a rule type in a list of types to choose from: as
    // GetRuleTypeDescr, but every type has its own text (type 5 is
    // "File Name Without Extension"); "" outside the table.
    static const char *GetRuleTypeMenuName(std::uint32_t type);

protected:
    char m_RuleName[64] = {};
    std::uint32_t m_RuleId = 0;
    std::uint32_t m_RuleType;
    QLX_SearchRuleList *m_pParent = nullptr;
};
