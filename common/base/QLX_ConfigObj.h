#pragma once
#include <cstdint>

#include "common/base/QLX_Object.h"

// Configuration objects: the universal data carrier. A QLX_ConfigObj is a
// named node holding an ordered list of children, each a plain text field
// (QLX_Field) or a nested QLX_ConfigObj. Every configuration file, control
// message payload and serialised record is one.
//
// Names compare bytewise and case-sensitively; when names repeat, the first
// child in list order wins. A null name finds nothing; a nameless child is
// found by no name.
//
// Ownership: an object owns its children (deleting it deletes its subtree);
// pointers handed out by lookups belong to the object and stay valid until
// the child is deleted or removed. A field passed to AddField belongs to the
// object once AddField returned 1; a refused field stays the caller's.
//
// Threads: no locking of its own; an object shared between threads needs
// its owner's guard around every operation.
//
// ---- Serialised form (one form, on the wire and in files) ----
// Little-endian, no padding. GetDataSize() is exactly the encoded size.
//   plain field:  u8  tag = 'F' (0x46)
//                 u16 name length N  (bytes incl. terminator; 0 = no name)
//                 u32 value length V (bytes incl. terminator; 0 = no value)
//                 N bytes name, V bytes value
//                 -> 7 + N + V bytes
//   object:       u8  tag = 'O' (0x4F)
//                 u16 name length N  (as above)
//                 u32 child count C
//                 u32 body length B  (bytes of all encoded children)
//                 N bytes name, then C children, B bytes in all
//                 -> 11 + N + B bytes
// A stored text ends with its one zero byte and holds no other zero byte.
// The top level of an encoding is one object and fills it exactly.
// Names longer than 65534 bytes cannot be encoded (Serialize returns 0).
// The decoder checks every length against the bytes left and against the
// enclosing body, refuses a depth beyond QLX_CONFIG_MAX_DEPTH objects and an
// encoding beyond QLX_CONFIG_MAX_SIZE bytes, and never reads past the end.

constexpr std::uint32_t QLX_CONFIG_MAX_DEPTH = 256;
constexpr std::uint32_t QLX_CONFIG_MAX_SIZE = 256u * 1024u * 1024u;

// Error codes of Deserialize and Load (errno values; system errors of file
// access are passed on as their errno).
enum : std::uint32_t {
    QLX_CONFIG_OK = 0,
    QLX_CONFIG_ERR_NOMEM = 12,   // ENOMEM
    QLX_CONFIG_ERR_INVAL = 22,   // EINVAL: null argument
    QLX_CONFIG_ERR_TOOBIG = 27,  // EFBIG: beyond QLX_CONFIG_MAX_SIZE
    QLX_CONFIG_ERR_FORMAT = 74,  // EBADMSG: malformed, truncated, too deep,
                                 // wrong key or changed bytes
};

// Kind of a child, kept in the field's spare word.
enum : std::uint32_t {
    QLX_FIELD_TEXT = 0,
    QLX_FIELD_OBJECT = 1,
};

class QLX_ConfigObj;

// One named text field. Name and value are heap texts owned by the field
// (null when there is none); their lengths count the terminator (0 = none).
class QLX_Field : public QLX_Object {
public:
    // A free field (no parent); name and value are copied when given.
    // IsValid() is 0 when a copy could not be allocated.
    explicit QLX_Field(const char *name = nullptr, const char *value = nullptr);
    ~QLX_Field() override;

    // Serialised size of this field (and, for an object, its subtree).
    virtual std::uint32_t GetDataSize() const;
    // Writes the encoding (GetDataSize() bytes) at out; returns the bytes
    // written. The caller has checked the room and that names fit.
    virtual std::uint32_t WriteData(std::uint8_t *out) const;
    // 1 for a QLX_ConfigObj, 0 for a plain field.
    virtual int IsConfigObj() const { return m_Kind == QLX_FIELD_OBJECT; }
    // Lookup among the children: a plain field has none (always 0).
    virtual int GetFieldByName(const char *name, QLX_Field **out) const;
    // 1 for a plain field; 1 + the children's totals for an object.
    virtual std::uint32_t GetTotalFieldCount() const { return 1; }
    // Number of direct children (0 for a plain field).
    virtual std::uint32_t GetFieldCount() const { return 0; }
    // Child at a 0-based position; 0 when position >= GetFieldCount().
    virtual int GetFieldByIndex(std::uint32_t pos, QLX_Field **out) const;
    // Non-zero when other has the same kind, name and value (for objects:
    // the same children, pairwise equal, in the same order).
    virtual int Compare(const QLX_Field *other) const;

    // Name, or null when the field is nameless. Belongs to the field.
    const char *GetName() const { return m_pName; }
    std::uint32_t GetNameLength() const { return m_NameLength; }
    // Replaces the name by a copy (null = nameless). 0 when the copy cannot
    // be allocated; the field is then nameless.
    int SetName(const char *name);

    // Value text, or null when the field holds none.
    const char *GetValue() const { return m_pValue; }
    std::uint32_t GetValueLength() const { return m_ValueLength; }
    // Replaces the value by a copy (null = no value). 0 when the copy cannot
    // be allocated; the field then holds no value.
    int SetValue(const char *value);
    // Replaces the value by the decimal text of value ("%d").
    int SetIntValue(std::int32_t value);

    QLX_ConfigObj *GetParent() const { return m_pParent; }
    void SetParent(QLX_ConfigObj *parent) { m_pParent = parent; }
    QLX_Field *GetNext() const { return m_pNext; }
    QLX_Field *GetPrev() const { return m_pPrev; }

    // Links, kept by QLX_FieldList.
    QLX_Field *m_pNext = nullptr;
    QLX_Field *m_pPrev = nullptr;

protected:
    // For QLX_ConfigObj: a field of the given kind with no texts.
    QLX_Field(std::uint32_t kind, QLX_ConfigObj *parent);

    std::uint32_t m_NameLength = 0;
    std::uint32_t m_ValueLength = 0;
    std::uint32_t m_Kind = QLX_FIELD_TEXT;
    char *m_pName = nullptr;
    QLX_ConfigObj *m_pParent = nullptr;
    char *m_pValue = nullptr;
};

// The ordered, doubly linked chain of an object's children. Owns its
// fields: the Delete* operations and Clear() destroy them; Remove* hands
// them back to the caller (links cleared). Never copied.
class QLX_FieldList : public QLX_Object {
public:
    QLX_FieldList() { m_Valid = 1; }
    ~QLX_FieldList() override { Clear(); }

    QLX_Field *GetHead() const { return m_pHead; }
    QLX_Field *GetTail() const { return m_pTail; }
    std::uint32_t Count() const { return m_Count; }

    // Link a field that is in no list; 0 for a null field (or reference).
    int AddItemToHead(QLX_Field *field);
    int AddItemToTail(QLX_Field *field);
    int InsertItemBefore(QLX_Field *field, QLX_Field *ref);
    int InsertItemAfter(QLX_Field *field, QLX_Field *ref);

    // Lookups: first match from the head; 0/null for a null name, an empty
    // list, no match or a position >= Count().
    int GetItem(const char *name, QLX_Field **out) const;
    QLX_Field *GetListItem(const char *name) const;
    int GetItemByPos(std::uint32_t pos, QLX_Field **out) const;
    QLX_Field *GetListItemByPos(std::uint32_t pos) const;
    const char *GetNameByPos(std::uint32_t pos) const;
    int GetHeadItem(QLX_Field **out) const;
    // 1 when a field has exactly that name; 0 for a null or "" name.
    int IsItemValid(const char *name) const;

    // Unlink without deleting (the caller then owns the field).
    int RemoveListItem(QLX_Field *field);
    int RemoveItem(const char *name);
    // Unlink and destroy.
    int DeleteListItem(QLX_Field *field);
    int DeleteItem(const char *name);
    int DeleteHeadItem();
    int DeleteTailItem();
    int DeleteItemByPos(std::uint32_t pos);

    // Reordering by name: 0 when empty or no match; 1 without change when
    // the field already is where the move would take it.
    int MoveItemToHead(const char *name);
    int MoveItemToTail(const char *name);
    int MoveItemUp(const char *name);
    int MoveItemDown(const char *name);

    // Destroys every field. Always 1.
    int Clear();

private:
    void Unlink(QLX_Field *field);

    QLX_Field *m_pHead = nullptr;
    QLX_Field *m_pTail = nullptr;
    std::uint32_t m_Count = 0;
};

class QLX_ConfigObj : public QLX_Field {
public:
    // An empty object with a copy of name (null = nameless). Check
    // IsValid(): 0 when the name could not be copied.
    explicit QLX_ConfigObj(const char *name, QLX_ConfigObj *parent = nullptr);
    // The one sanctioned duplicate: an independent deep copy of the whole
    // tree (the copy has no parent). IsValid() is 0 when memory ran out.
    QLX_ConfigObj(const QLX_ConfigObj &other);
    QLX_ConfigObj &operator=(const QLX_ConfigObj &) = delete;
    ~QLX_ConfigObj() override;

    // 11 + name length + the children's sizes (32-bit arithmetic).
    std::uint32_t GetDataSize() const override;
    std::uint32_t WriteData(std::uint8_t *out) const override;
    int GetFieldByName(const char *name, QLX_Field **out) const override;
    std::uint32_t GetTotalFieldCount() const override;
    std::uint32_t GetFieldCount() const override { return m_Fields.Count(); }
    int GetFieldByIndex(std::uint32_t pos, QLX_Field **out) const override;
    int Compare(const QLX_Field *other) const override;

    QLX_FieldList *GetFieldList() { return &m_Fields; }
    const QLX_FieldList *GetFieldList() const { return &m_Fields; }
    int IsFieldExists(const char *name) const;

    // ---- adding children (each new child becomes the last) ----
    // With check non-zero, a child of the same name refuses the add: the
    // level-2 report "Duplicate field name - %s", result 0, nothing changed
    // (a refused field stays the caller's).
    // Names field (a copy of name) and adds it; parent set. On success the
    // object owns field.
    int AddField(const char *name, QLX_Field *field, int check);
    // Adds an already named field; parent set; no check; 0 only for null.
    int AddField(QLX_Field *field);
    int AddField(QLX_Field *field, int check);
    // As above; the parent is set only when setParent is non-zero.
    int AddField(QLX_Field *field, int check, int setParent);
    // New plain field holding the value text (or its decimal text).
    // 0 when refused by the check or memory ran out (nothing added).
    int AddField(const char *name, const char *value, int check = 0);
    int AddField(const char *name, std::int32_t value, int check = 0);
    int AddField(const char *name, std::uint32_t value, int check = 0);
    int AddField(const char *name, std::uint16_t value, int check = 0);
    int AddField(const char *name, std::uint64_t value, int check = 0);
    // New empty nested object as the last child; null when memory ran out.
    // The returned object belongs to this object.
    QLX_ConfigObj *AddConfigObj(const char *name);

    // ---- reading children by name (first match) ----
    // Copies the text value into buffer (size bytes, terminator included; a
    // longer value is cut). 1 when the child exists (an absent value gives
    // ""); 0 when it does not, the buffer then emptied.
    int GetField(const char *name, char *buffer, std::uint32_t size) const;
    // Decimal conversions: 1 and *out set when the child exists and its
    // whole value is a number in range (unsigned forms also take the
    // negative texts of the signed forms, wrapping as C does); else 0 and
    // *out untouched, so a caller's default stays.
    int GetField(const char *name, std::int32_t *out) const;
    int GetField(const char *name, std::uint32_t *out) const;
    int GetField(const char *name, std::uint16_t *out) const;
    int GetField(const char *name, std::uint64_t *out) const;
    // The child as a nested object; 0 when there is none of that name or the
    // first child of that name is a plain field. Belongs to this object.
    int GetField(const char *name, QLX_ConfigObj **out) const;
    // The first child of that name when it is a nested object, else null.
    QLX_ConfigObj *GetConfigObj(const char *name) const;

    // Removes (destroys) every child; the name stays. Always 1.
    int Clear();

    // ---- serialised form (see the top of this header) ----
    // Writes exactly GetDataSize() bytes into buffer. 0 when size is smaller,
    // the buffer is null, a name is too long to encode or the tree exceeds
    // QLX_CONFIG_MAX_SIZE (nothing promised about the buffer then).
    int Serialize(void *buffer, std::uint32_t size) const;
    // Replaces this object's name and children by the decoded encoding of
    // exactly length bytes. On bad input: 0, a level-5 report naming the
    // fault, *error (when not null) set, and the object left unchanged.
    int Deserialize(const void *data, std::uint64_t length, std::uint32_t *error = nullptr);
    // The same within limits for input from a peer: at most MaxNodes fields
    // and objects, and at most MaxBytes decoded (each node counted as its
    // object plus its texts and bookkeeping). Over a limit: 0 with
    // QLX_CONFIG_ERR_TOOBIG, before the excess is allocated.
    struct DecodeLimits {
        std::uint32_t MaxNodes;
        std::uint64_t MaxBytes;
    };
    int Deserialize(const void *data, std::uint64_t length, std::uint32_t *error, const DecodeLimits &limits);

    // ---- files ----
    // Writes the serialised tree sealed (encrypted and authenticated) under
    // keyText to path: a temporary file in the same directory, synced, then
    // renamed over path; mode 0600. 1 for success; on failure the old file
    // is intact and a level-5 report says why.
    int Save(const char *path, const char *keyText) const;
    // Reads a file written by Save. A missing or unreadable file, a wrong
    // key, a truncated file or any changed byte gives 0 (and *error, when not
    // null) with the object unchanged. Never reports the key. A missing file
    // (*error ENOENT) is reported only when error is null.
    int Load(const char *path, const char *keyText, std::uint32_t *error = nullptr);

protected:
    // A nameless object (default construction).
    explicit QLX_ConfigObj(QLX_ConfigObj *parent = nullptr);

private:
    int CheckDuplicate(const char *name, int check) const;
    int DeserializeWithin(const void *data, std::uint64_t length, std::uint32_t *error, const DecodeLimits *limits);

    QLX_FieldList m_Fields;
};

// Key text of configuration backups: a setting whose default is the shipped
// text. QLX_SetDck replaces it (null or "" restores the default; 0 and no
// change for a text of 1024 bytes or more); call it at start-up, before other
// threads read the key. The text belongs to the library and stays valid for
// the life of the process; never log or print it.
const char *QLX_GetDck();
int QLX_SetDck(const char *keyText);
