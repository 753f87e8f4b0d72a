/*
 * Keeps configuration as a tree of named text fields and nested objects, and turns that tree into
 * little-endian bytes and back. An object holds its children in a doubly linked list where names
 * may repeat and a lookup by name gives the first match. Save measures the tree, serializes it,
 * seals the bytes and writes them to disk; Load goes the opposite way. Decoding fills a separate
 * object first, so refused input leaves the target as it was. Numbers are stored as decimal text
 * and parsed when they are read.
 */
#include "common/base/QLX_ConfigObj.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "common/base/QLX_Heap.h"
#include "common/base/QLX_Report.h"
#include "platform/PlatCrypto.h"
#include "platform/PlatFile.h"

namespace {

constexpr std::uint8_t kTagField = 'F';
constexpr std::uint8_t kTagObject = 'O';
// Bytes of a field besides its texts: tag 1, name length 2, value length 4.
constexpr std::uint32_t kFieldOverhead = 7;
// Bytes of an object besides name and children: tag 1, name length 2, child count 4, body length
// 4.
constexpr std::uint32_t kObjectOverhead = 11;
// The name length is stored in 16 bits and includes the terminator, so a name has at most 65534
// characters.
constexpr std::uint32_t kMaxNameLength = 0xFFFF;

// Two null texts are equal, but a null text and an empty one are not.
bool SameText(const char *a, const char *b)
{
    if (!a || !b)
        return a == b;
    return std::strcmp(a, b) == 0;
}

// Replaces *text (and its length incl. terminator, 0 = none) by a copy.
int ReplaceText(char **text, std::uint32_t *length, const char *src)
{
    // The old text is freed before src is copied, so src must not point into it. If the copy
    // fails, the text ends up null with length 0, not with its former content.
    QLX_HeapFree(*text);
    *text = nullptr;
    *length = 0;
    if (!src)
        return 1;
    // The terminator is counted: "abc" gives 4 and "" gives 1, which keeps an empty text apart
    // from a missing one (0) in the encoded form.
    std::size_t len = std::strlen(src) + 1;
    if (len > UINT32_MAX)
        return 0;
    *text = QLX_HeapStrDup(src);
    if (!*text)
        return 0;
    *length = static_cast<std::uint32_t>(len);
    return 1;
}

// Writes the low byte first and moves out past the two bytes: 0x1234 becomes 34 12. Higher bits
// are dropped, which is why EncodedSize refuses names longer than 16 bits can count.
void Put16(std::uint8_t *&out, std::uint32_t v)
{
    out[0] = static_cast<std::uint8_t>(v);
    out[1] = static_cast<std::uint8_t>(v >> 8);
    out += 2;
}

void Put32(std::uint8_t *&out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(v >> (8 * i));
    out += 4;
}

void PutText(std::uint8_t *&out, const char *text, std::uint32_t length)
{
    if (length) {
        std::memcpy(out, text, length);
        out += length;
    }
}

// Real encoded size (64-bit, so that an oversized tree is seen), or
// UINT64_MAX when a name cannot be encoded.
std::uint64_t EncodedSize(const QLX_Field *field)
{
    if (field->GetNameLength() > kMaxNameLength)
        return UINT64_MAX;
    if (!field->IsConfigObj())
        return std::uint64_t(kFieldOverhead) + field->GetNameLength() + field->GetValueLength();
    std::uint64_t total = std::uint64_t(kObjectOverhead) + field->GetNameLength();
    const auto *obj = static_cast<const QLX_ConfigObj *>(field);
    for (const QLX_Field *c = obj->GetFieldList()->GetHead(); c; c = c->GetNext()) {
        std::uint64_t size = EncodedSize(c);
        // Tested before the addition, because adding UINT64_MAX would wrap total to one less than
        // before and hide the fault.
        if (size == UINT64_MAX)
            return UINT64_MAX;
        total += size;
        if (total > QLX_CONFIG_MAX_SIZE)
            return total; // already too big; no need to walk further
    }
    return total;
}

// Careful decoder over [pos, end). Every read checks the bytes left first.
class Decoder {
public:
    // Keeps only pointers, so data and limits must outlive the decoder. Null limits switch off the
    // counting of nodes and bytes.
    Decoder(const std::uint8_t *data, std::uint64_t length, const QLX_ConfigObj::DecodeLimits *limits)
        : m_Data(data), m_End(length), m_Limits(limits)
    {
    }

    // Decodes the top-level object into obj (which must be empty and
    // nameless). Returns 0 on any fault, with Fault() describing it.
    int DecodeTop(QLX_ConfigObj *obj)
    {
        std::uint8_t tag;
        if (!GetTag(&tag))
            return 0;
        if (tag != kTagObject)
            return Fail(QLX_CONFIG_ERR_FORMAT, "top level is not an object");
        if (!DecodeObjectBody(obj, 1))
            return 0;
        if (m_Pos != m_End)
            return Fail(QLX_CONFIG_ERR_FORMAT, "trailing bytes after the object");
        return 1;
    }

    const char *Fault() const { return m_Fault; }
    std::uint64_t FaultPos() const { return m_FaultPos; }
    std::uint32_t Error() const { return m_Error; }

private:
    // Records only the first fault and its position, so callers further up can simply pass the 0
    // on without covering the cause.
    int Fail(std::uint32_t error, const char *what)
    {
        if (!m_Fault) {
            m_Fault = what;
            m_FaultPos = m_Pos;
            m_Error = error;
        }
        return 0;
    }
    // Cannot wrap: the getters compare against Left before they advance, so m_Pos does not pass
    // m_End.
    std::uint64_t Left() const { return m_End - m_Pos; }
    int GetTag(std::uint8_t *tag)
    {
        if (Left() < 1)
            return Fail(QLX_CONFIG_ERR_FORMAT, "truncated");
        *tag = m_Data[m_Pos++];
        return 1;
    }
    int Get16(std::uint32_t *v)
    {
        if (Left() < 2)
            return Fail(QLX_CONFIG_ERR_FORMAT, "truncated");
        *v = std::uint32_t(m_Data[m_Pos]) | std::uint32_t(m_Data[m_Pos + 1]) << 8;
        m_Pos += 2;
        return 1;
    }
    int Get32(std::uint32_t *v)
    {
        if (Left() < 4)
            return Fail(QLX_CONFIG_ERR_FORMAT, "truncated");
        *v = 0;
        for (int i = 0; i < 4; ++i)
            *v |= std::uint32_t(m_Data[m_Pos + i]) << (8 * i);
        m_Pos += 4;
        return 1;
    }
    // A text of length bytes (0 = none): must end with its only zero byte.
    int GetText(std::uint32_t length, const char **text)
    {
        *text = nullptr;
        if (!length)
            return 1;
        if (Left() < length)
            return Fail(QLX_CONFIG_ERR_FORMAT, "text runs past the end");
        const char *p = reinterpret_cast<const char *>(m_Data + m_Pos);
        // A zero before the last byte is refused too. The bytes 61 00 62 00 with length 4 would
        // otherwise be read as just "a" and lose the rest.
        if (p[length - 1] != 0 || std::memchr(p, 0, length - 1))
            return Fail(QLX_CONFIG_ERR_FORMAT, "text is not one terminated string");
        *text = p;
        m_Pos += length;
        return 1;
    }

    // After the tag of an object: its header, name and children.
    int DecodeObjectBody(QLX_ConfigObj *obj, std::uint32_t depth)
    {
        // The top object has depth 1 and each nested one adds 1, so this also bounds the recursion
        // and the stack it uses.
        if (depth > QLX_CONFIG_MAX_DEPTH)
            return Fail(QLX_CONFIG_ERR_FORMAT, "objects nested too deep");
        std::uint32_t nameLen, count, body;
        const char *name;
        if (!Get16(&nameLen) || !Get32(&count) || !Get32(&body))
            return 0;
        if (!GetText(nameLen, &name))
            return 0;
        // Must hold before m_End is narrowed, or the body could reach beyond the enclosing object.
        // The count is then held against the body: 20 bytes have room for at most 20 / 7 = 2
        // children.
        if (body > Left())
            return Fail(QLX_CONFIG_ERR_FORMAT, "object body runs past the end");
        // every child takes at least a field's overhead
        if (count > body / kFieldOverhead)
            return Fail(QLX_CONFIG_ERR_FORMAT, "child count does not fit the body");
        if (!obj->SetName(name))
            return Fail(QLX_CONFIG_ERR_NOMEM, "out of memory");
        std::uint64_t bodyEnd = m_Pos + body;
        std::uint64_t outerEnd = m_End;
        m_End = bodyEnd; // children must stay inside the body
        int ok = 1;
        for (std::uint32_t i = 0; ok && i < count; ++i)
            ok = DecodeChild(obj, depth);
        // Put back before anything else is read, so that the parent's next child is measured
        // against the parent's own end.
        m_End = outerEnd;
        if (!ok)
            return 0;
        // Finds bytes left over in the body after the last counted child.
        if (m_Pos != bodyEnd)
            return Fail(QLX_CONFIG_ERR_FORMAT, "object body length does not match its children");
        return 1;
    }

    // Counts one node of cost bytes against the limits.
    int Count(std::uint64_t cost)
    {
        if (!m_Limits)
            return 1;
        // Heap blocks, list item and allocator overhead besides the object.
        m_Bytes += cost + 48;
        // Exactly MaxNodes nodes are allowed; the next one fails. DecodeChild calls this before it
        // allocates the node, so input over a limit is refused before the memory for that node is
        // taken.
        if (++m_Nodes > m_Limits->MaxNodes)
            return Fail(QLX_CONFIG_ERR_TOOBIG, "more fields than allowed");
        if (m_Bytes > m_Limits->MaxBytes)
            return Fail(QLX_CONFIG_ERR_TOOBIG, "decoded size over the limit");
        return 1;
    }

    int DecodeChild(QLX_ConfigObj *parent, std::uint32_t depth)
    {
        std::uint8_t tag;
        if (!GetTag(&tag))
            return 0;
        // For an object the name length is only peeked at, since DecodeObjectBody reads it again
        // as part of the header. With fewer than 2 bytes left the counting is skipped, and that
        // later read reports the truncation.
        if (tag == kTagObject) {
            // The name's length is counted with the object's header.
            if (Left() >= 2 && !Count(sizeof(QLX_ConfigObj) + (m_Data[m_Pos] | (m_Data[m_Pos + 1] << 8))))
                return 0;
            // The child is linked into the parent before its content is decoded, so after a deeper
            // fault it belongs to the tree and needs no cleanup here.
            QLX_ConfigObj *child = parent->AddConfigObj(nullptr);
            if (!child)
                return Fail(QLX_CONFIG_ERR_NOMEM, "out of memory");
            return DecodeObjectBody(child, depth + 1);
        }
        if (tag != kTagField)
            return Fail(QLX_CONFIG_ERR_FORMAT, "unknown child tag");
        std::uint32_t nameLen, valueLen;
        const char *name, *value;
        // Both lengths come before both texts, as QLX_Field::WriteData lays them out. The limits
        // are checked last, when the lengths are known to fit the data.
        if (!Get16(&nameLen) || !Get32(&valueLen) || !GetText(nameLen, &name) ||
            !GetText(valueLen, &value) || !Count(sizeof(QLX_Field) + nameLen + valueLen))
            return 0;
        QLX_Field *field = new (std::nothrow) QLX_Field(name, value);
        if (!field || !field->IsValid()) {
            QLX_Destroy(field);
            return Fail(QLX_CONFIG_ERR_NOMEM, "out of memory");
        }
        // Adds without a duplicate check, so repeated names survive a round trip.
        parent->AddField(field);
        return 1;
    }

    const std::uint8_t *m_Data;
    std::uint64_t m_Pos = 0;
    // While children are decoded, this is the end of the innermost body and not of the whole data.
    std::uint64_t m_End;
    const char *m_Fault = nullptr;
    std::uint64_t m_FaultPos = 0;
    std::uint32_t m_Error = QLX_CONFIG_OK;
    const QLX_ConfigObj::DecodeLimits *m_Limits;
    // Counts the descendants only; the top object is not included.
    std::uint64_t m_Nodes = 0;
    std::uint64_t m_Bytes = 0;
};

// Parses a whole decimal text (surrounding blanks allowed) into [lo, hi].
bool ParseSigned(const char *text, long long lo, long long hi, long long *out)
{
    if (!text)
        return false;
    // strtoll sets errno only on an error, so a leftover ERANGE would make a good number look out
    // of range.
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    if (end == text || errno == ERANGE)
        return false;
    // strtoll skips leading blanks itself, trailing ones are skipped here: " 42 " gives 42, while
    // "42x" stops at the x and is refused.
    while (*end == ' ' || *end == '\t')
        ++end;
    if (*end || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

// The value of field as a number in [lo, hi] into *out (negative values of
// unsigned targets wrap as C does); 0 and *out untouched otherwise.
template <class T>
int ReadNumber(const QLX_Field *field, long long lo, long long hi, T *out)
{
    long long v;
    if (!field || !ParseSigned(field->GetValue(), lo, hi, &v))
        return 0;
    *out = static_cast<T>(v);
    return 1;
}

// Like ParseSigned, but covers the full unsigned range. Negative texts down to LLONG_MIN are taken
// as well and wrap: "-1" gives 18446744073709551615.
bool ParseUnsigned64(const char *text, std::uint64_t *out)
{
    if (!text)
        return false;
    const char *p = text;
    // Blanks are skipped by hand so that a minus sign can be seen. strtoull would accept the sign
    // itself and negate the result, without the lower bound applied here.
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p == '-') {
        long long v;
        if (!ParseSigned(text, LLONG_MIN, 0, &v))
            return false;
        *out = static_cast<std::uint64_t>(v);
        return true;
    }
    errno = 0;
    char *end = nullptr;
    unsigned long long v = std::strtoull(p, &end, 10);
    if (end == p || errno == ERANGE)
        return false;
    while (*end == ' ' || *end == '\t')
        ++end;
    if (*end)
        return false;
    *out = v;
    return true;
}

// The shipped default of the backup key; replaceable by QLX_SetDck.
const char kDefaultDck[] = "Cobalith-Configuration-Backup-2.6";
// QLX_SetDck copies its text here, so the caller's buffer need not live on. g_Dck points either
// here or at the default.
char g_DckSetting[1024];
const char *g_Dck = kDefaultDck;

} // namespace

// ---------------------------------------------------------------- QLX_Field

QLX_Field::QLX_Field(const char *name, const char *value)
{
    // A null name or value counts as success and gives a field without that text; only a failed
    // copy leaves the field invalid.
    if (SetName(name) && SetValue(value))
        m_Valid = 1;
}

// The base part of a QLX_ConfigObj: no texts are copied yet, so nothing can fail here.
QLX_Field::QLX_Field(std::uint32_t kind, QLX_ConfigObj *parent) : m_Kind(kind), m_pParent(parent)
{
    m_Valid = 1;
}

QLX_Field::~QLX_Field()
{
    QLX_HeapFree(m_pName);
    QLX_HeapFree(m_pValue);
}

int QLX_Field::SetName(const char *name)
{
    return ReplaceText(&m_pName, &m_NameLength, name);
}

int QLX_Field::SetValue(const char *value)
{
    return ReplaceText(&m_pValue, &m_ValueLength, value);
}

int QLX_Field::SetIntValue(std::int32_t value)
{
    // Room for the 11 characters of -2147483648 and the terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
    return SetValue(text);
}

// The lengths already include the terminators: name "Port" (5) and value "80" (3) give 7 + 5 + 3 =
// 15 bytes.
std::uint32_t QLX_Field::GetDataSize() const
{
    return kFieldOverhead + m_NameLength + m_ValueLength;
}

// Checks no bounds: out must have room for GetDataSize bytes. The Put helpers move out along, so
// its distance from start is the size written.
std::uint32_t QLX_Field::WriteData(std::uint8_t *out) const
{
    std::uint8_t *start = out;
    *out++ = kTagField;
    Put16(out, m_NameLength);
    Put32(out, m_ValueLength);
    PutText(out, m_pName, m_NameLength);
    PutText(out, m_pValue, m_ValueLength);
    return static_cast<std::uint32_t>(out - start);
}

// A plain field has no children, so the lookup fails and the out pointer is not written.
// QLX_ConfigObj has its own version that searches its children.
int QLX_Field::GetFieldByName(const char *, QLX_Field **) const
{
    return 0;
}

int QLX_Field::GetFieldByIndex(std::uint32_t, QLX_Field **) const
{
    return 0;
}

// Gives 1 for equal, unlike strcmp. Values are compared as text, so "1" and "01" differ although
// both read as the same number. A field and an object are never equal.
int QLX_Field::Compare(const QLX_Field *other) const
{
    if (!other || other->IsConfigObj() != IsConfigObj())
        return 0;
    return SameText(m_pName, other->m_pName) && SameText(m_pValue, other->m_pValue);
}

// ------------------------------------------------------------ QLX_FieldList

int QLX_FieldList::AddItemToHead(QLX_Field *field)
{
    // The links live in the field itself, so it can be in one list at a time. A field that is
    // still linked elsewhere must be removed from there first.
    if (!field)
        return 0;
    field->m_pPrev = nullptr;
    field->m_pNext = m_pHead;
    if (m_pHead)
        m_pHead->m_pPrev = field;
    else
        m_pTail = field;
    m_pHead = field;
    ++m_Count;
    return 1;
}

int QLX_FieldList::AddItemToTail(QLX_Field *field)
{
    if (!field)
        return 0;
    field->m_pNext = nullptr;
    field->m_pPrev = m_pTail;
    // In an empty list the field becomes head and tail at once.
    if (m_pTail)
        m_pTail->m_pNext = field;
    else
        m_pHead = field;
    m_pTail = field;
    ++m_Count;
    return 1;
}

// ref must belong to this list; that is not checked. When ref is the head, field becomes the new
// head.
int QLX_FieldList::InsertItemBefore(QLX_Field *field, QLX_Field *ref)
{
    if (!field || !ref)
        return 0;
    field->m_pNext = ref;
    field->m_pPrev = ref->m_pPrev;
    if (ref->m_pPrev)
        ref->m_pPrev->m_pNext = field;
    else
        m_pHead = field;
    ref->m_pPrev = field;
    ++m_Count;
    return 1;
}

int QLX_FieldList::InsertItemAfter(QLX_Field *field, QLX_Field *ref)
{
    if (!field || !ref)
        return 0;
    field->m_pPrev = ref;
    field->m_pNext = ref->m_pNext;
    if (ref->m_pNext)
        ref->m_pNext->m_pPrev = field;
    else
        m_pTail = field;
    ref->m_pNext = field;
    ++m_Count;
    return 1;
}

// Walks from the head and compares case-sensitively. Nameless fields are passed over, a null name
// finds nothing, and among duplicates the one nearest the head is given.
QLX_Field *QLX_FieldList::GetListItem(const char *name) const
{
    if (!name)
        return nullptr;
    for (QLX_Field *f = m_pHead; f; f = f->m_pNext)
        if (f->GetName() && std::strcmp(f->GetName(), name) == 0)
            return f;
    return nullptr;
}

// On failure *out keeps its value, so callers must look at the result before using it.
int QLX_FieldList::GetItem(const char *name, QLX_Field **out) const
{
    QLX_Field *f = GetListItem(name);
    if (!f)
        return 0;
    *out = f;
    return 1;
}

// Positions start at 0 and are reached by walking from the head. A loop over all positions
// therefore costs quadratic time, where following GetNext costs linear time.
QLX_Field *QLX_FieldList::GetListItemByPos(std::uint32_t pos) const
{
    if (pos >= m_Count)
        return nullptr;
    QLX_Field *f = m_pHead;
    while (f && pos--)
        f = f->m_pNext;
    return f;
}

int QLX_FieldList::GetItemByPos(std::uint32_t pos, QLX_Field **out) const
{
    QLX_Field *f = GetListItemByPos(pos);
    if (!f)
        return 0;
    *out = f;
    return 1;
}

const char *QLX_FieldList::GetNameByPos(std::uint32_t pos) const
{
    QLX_Field *f = GetListItemByPos(pos);
    return f ? f->GetName() : nullptr;
}

int QLX_FieldList::GetHeadItem(QLX_Field **out) const
{
    if (!m_pHead)
        return 0;
    *out = m_pHead;
    return 1;
}

// An empty name is refused here, although GetListItem would match a field whose name is an empty
// text.
int QLX_FieldList::IsItemValid(const char *name) const
{
    if (!name || !name[0])
        return 0;
    return GetListItem(name) ? 1 : 0;
}

// Takes f out of the chain without freeing it. Where a neighbour is missing, f was at that end and
// the head or tail moves instead. f must be in this list, or the ends and the count go wrong.
void QLX_FieldList::Unlink(QLX_Field *f)
{
    if (f->m_pPrev)
        f->m_pPrev->m_pNext = f->m_pNext;
    else
        m_pHead = f->m_pNext;
    if (f->m_pNext)
        f->m_pNext->m_pPrev = f->m_pPrev;
    else
        m_pTail = f->m_pPrev;
    f->m_pNext = f->m_pPrev = nullptr;
    --m_Count;
}

// The field stays alive and is the caller's to add elsewhere or destroy. Its parent pointer is
// left as it was.
int QLX_FieldList::RemoveListItem(QLX_Field *field)
{
    if (!field)
        return 0;
    Unlink(field);
    return 1;
}

int QLX_FieldList::RemoveItem(const char *name)
{
    return RemoveListItem(GetListItem(name));
}

int QLX_FieldList::DeleteListItem(QLX_Field *field)
{
    if (!field)
        return 0;
    // Unlinking comes first because it reads the field's own links, which are gone after Destroy.
    Unlink(field);
    field->Destroy();
    return 1;
}

int QLX_FieldList::DeleteItem(const char *name)
{
    return DeleteListItem(GetListItem(name));
}

// An empty list has a null head, which DeleteListItem answers with 0.
int QLX_FieldList::DeleteHeadItem()
{
    return DeleteListItem(m_pHead);
}

int QLX_FieldList::DeleteTailItem()
{
    return DeleteListItem(m_pTail);
}

int QLX_FieldList::DeleteItemByPos(std::uint32_t pos)
{
    return DeleteListItem(GetListItemByPos(pos));
}

// Gives 1 also when the item is already at the head; 0 means only that the name was not found.
int QLX_FieldList::MoveItemToHead(const char *name)
{
    QLX_Field *f = GetListItem(name);
    if (!f)
        return 0;
    if (f != m_pHead) {
        Unlink(f);
        AddItemToHead(f);
    }
    return 1;
}

int QLX_FieldList::MoveItemToTail(const char *name)
{
    QLX_Field *f = GetListItem(name);
    if (!f)
        return 0;
    if (f != m_pTail) {
        Unlink(f);
        AddItemToTail(f);
    }
    return 1;
}

int QLX_FieldList::MoveItemUp(const char *name)
{
    QLX_Field *f = GetListItem(name);
    if (!f)
        return 0;
    // prev is read before Unlink clears the link. Moving C up in A B C leaves A B, then puts C
    // before B: A C B. The first item stays where it is and still gives 1.
    if (QLX_Field *prev = f->m_pPrev) {
        Unlink(f);
        InsertItemBefore(f, prev);
    }
    return 1;
}

int QLX_FieldList::MoveItemDown(const char *name)
{
    QLX_Field *f = GetListItem(name);
    if (!f)
        return 0;
    // The mirror of MoveItemUp: moving A down in A B C gives B A C.
    if (QLX_Field *next = f->m_pNext) {
        Unlink(f);
        InsertItemAfter(f, next);
    }
    return 1;
}

int QLX_FieldList::Clear()
{
    while (m_pHead) {
        QLX_Field *f = m_pHead;
        // The successor is read before Destroy, since f must not be touched afterwards.
        m_pHead = f->m_pNext;
        f->Destroy();
    }
    m_pTail = nullptr;
    m_Count = 0;
    return 1;
}

// ------------------------------------------------------------ QLX_ConfigObj

QLX_ConfigObj::QLX_ConfigObj(QLX_ConfigObj *parent) : QLX_Field(QLX_FIELD_OBJECT, parent) {}

// Only records the parent. Linking the new object into the parent's list is left to the caller, as
// AddConfigObj does.
QLX_ConfigObj::QLX_ConfigObj(const char *name, QLX_ConfigObj *parent)
    : QLX_Field(QLX_FIELD_OBJECT, parent)
{
    if (!SetName(name))
        m_Valid = 0;
}

// A deep copy: nested objects are copied recursively and get their new owner as parent, while the
// copy itself has none. A constructor cannot return a failure, so a partial copy is marked by
// m_Valid 0 and callers must test IsValid.
QLX_ConfigObj::QLX_ConfigObj(const QLX_ConfigObj &other) : QLX_Field(QLX_FIELD_OBJECT, nullptr)
{
    if (!SetName(other.m_pName) || !SetValue(other.m_pValue)) {
        m_Valid = 0;
        return;
    }
    for (const QLX_Field *c = other.m_Fields.GetHead(); c; c = c->GetNext()) {
        QLX_Field *copy;
        if (c->IsConfigObj())
            copy = new (std::nothrow) QLX_ConfigObj(*static_cast<const QLX_ConfigObj *>(c));
        else
            copy = new (std::nothrow) QLX_Field(c->GetName(), c->GetValue());
        if (!copy || !copy->IsValid()) {
            QLX_Destroy(copy);
            m_Valid = 0;
            return;
        }
        AddField(copy);
    }
}

QLX_ConfigObj::~QLX_ConfigObj() {}

// Walks the whole subtree at each call. A nameless object with one field of 15 bytes takes 11 + 15
// = 26.
std::uint32_t QLX_ConfigObj::GetDataSize() const
{
    std::uint32_t size = kObjectOverhead + m_NameLength;
    for (const QLX_Field *c = m_Fields.GetHead(); c; c = c->GetNext())
        size += c->GetDataSize();
    return size;
}

std::uint32_t QLX_ConfigObj::WriteData(std::uint8_t *out) const
{
    std::uint8_t *start = out;
    *out++ = kTagObject;
    Put16(out, m_NameLength);
    Put32(out, m_Fields.Count());
    // The body length is known only after the children are written, so its 4 bytes are skipped now
    // and filled in at the end. It covers the children alone, not the name, which is what
    // DecodeObjectBody expects.
    std::uint8_t *bodyLength = out;
    out += 4;
    PutText(out, m_pName, m_NameLength);
    std::uint8_t *body = out;
    for (const QLX_Field *c = m_Fields.GetHead(); c; c = c->GetNext())
        out += c->WriteData(out);
    Put32(bodyLength, static_cast<std::uint32_t>(out - body));
    return static_cast<std::uint32_t>(out - start);
}

int QLX_ConfigObj::GetFieldByName(const char *name, QLX_Field **out) const
{
    return m_Fields.GetItem(name, out);
}

std::uint32_t QLX_ConfigObj::GetTotalFieldCount() const
{
    // Starts at 1 for the object itself, so an empty object gives 1, not 0.
    std::uint32_t total = 1;
    for (const QLX_Field *c = m_Fields.GetHead(); c; c = c->GetNext())
        total += c->GetTotalFieldCount();
    return total;
}

int QLX_ConfigObj::GetFieldByIndex(std::uint32_t pos, QLX_Field **out) const
{
    return m_Fields.GetItemByPos(pos, out);
}

int QLX_ConfigObj::Compare(const QLX_Field *other) const
{
    // The base comparison also refuses null and plain fields, which makes the cast below valid.
    if (!QLX_Field::Compare(other))
        return 0;
    const auto *o = static_cast<const QLX_ConfigObj *>(other);
    if (o->m_Fields.Count() != m_Fields.Count())
        return 0;
    const QLX_Field *b = o->m_Fields.GetHead();
    // Children are compared pair by pair, so the same fields in another order count as different.
    // The equal counts tested above keep b from running out before a.
    for (const QLX_Field *a = m_Fields.GetHead(); a; a = a->GetNext(), b = b->GetNext())
        if (!a->Compare(b))
            return 0;
    return 1;
}

int QLX_ConfigObj::IsFieldExists(const char *name) const
{
    QLX_Field *f;
    return GetFieldByName(name, &f);
}

// Gives 1 when the name may be added. A check of 0 or a null name lets everything pass.
int QLX_ConfigObj::CheckDuplicate(const char *name, int check) const
{
    if (!check || !name || !m_Fields.GetListItem(name))
        return 1;
    QLX_GetReportFunction("QLX_ConfigObj", __LINE__)(QLX_LEVEL_DEBUG, "Duplicate field name - %s", name);
    return 0;
}

// Renames the field before adding it. When this gives 0, the field was not linked and stays with
// the caller.
int QLX_ConfigObj::AddField(const char *name, QLX_Field *field, int check)
{
    if (!field || !CheckDuplicate(name, check))
        return 0;
    field->SetName(name); // a failed copy leaves it nameless; still added
    field->SetParent(this);
    return m_Fields.AddItemToTail(field);
}

int QLX_ConfigObj::AddField(QLX_Field *field)
{
    return AddField(field, 0, 1);
}

int QLX_ConfigObj::AddField(QLX_Field *field, int check)
{
    return AddField(field, check, 1);
}

// Checks the name the field already has. With setParent 0 the field is linked here but keeps its
// former parent pointer.
int QLX_ConfigObj::AddField(QLX_Field *field, int check, int setParent)
{
    if (!field || !CheckDuplicate(field->GetName(), check))
        return 0;
    if (setParent)
        field->SetParent(this);
    return m_Fields.AddItemToTail(field);
}

int QLX_ConfigObj::AddField(const char *name, const char *value, int check)
{
    if (!CheckDuplicate(name, check))
        return 0;
    QLX_Field *field = new (std::nothrow) QLX_Field(name, value);
    if (!field || !field->IsValid()) {
        QLX_Destroy(field);
        return 0;
    }
    // The name was checked before the field was allocated, so the second search is skipped with 0.
    return AddField(field, 0, 1);
}

int QLX_ConfigObj::AddField(const char *name, std::int32_t value, int check)
{
    char text[16];
    std::snprintf(text, sizeof text, "%" PRId32, value);
    return AddField(name, static_cast<const char *>(text), check);
}

int QLX_ConfigObj::AddField(const char *name, std::uint32_t value, int check)
{
    char text[16];
    std::snprintf(text, sizeof text, "%" PRIu32, value);
    return AddField(name, static_cast<const char *>(text), check);
}

int QLX_ConfigObj::AddField(const char *name, std::uint16_t value, int check)
{
    return AddField(name, static_cast<std::uint32_t>(value), check);
}

int QLX_ConfigObj::AddField(const char *name, std::uint64_t value, int check)
{
    // Room for the 20 digits of 18446744073709551615 and the terminator.
    char text[24];
    std::snprintf(text, sizeof text, "%" PRIu64, value);
    return AddField(name, static_cast<const char *>(text), check);
}

// Adds without a duplicate check. The object returned is already part of this tree, so callers
// fill it in place and must not add it again.
QLX_ConfigObj *QLX_ConfigObj::AddConfigObj(const char *name)
{
    auto *obj = new (std::nothrow) QLX_ConfigObj(name, this);
    if (!obj || !obj->IsValid()) {
        QLX_Destroy(obj);
        return nullptr;
    }
    m_Fields.AddItemToTail(obj);
    return obj;
}

int QLX_ConfigObj::GetField(const char *name, char *buffer, std::uint32_t size) const
{
    // Emptied first, so that a missing field leaves an empty text and not the buffer's old
    // content.
    if (buffer && size)
        buffer[0] = 0;
    QLX_Field *f = m_Fields.GetListItem(name);
    if (!f)
        return 0;
    QLX_CopyText(buffer, size, f->GetValue());
    return 1;
}

int QLX_ConfigObj::GetField(const char *name, std::int32_t *out) const
{
    return ReadNumber(m_Fields.GetListItem(name), INT32_MIN, INT32_MAX, out);
}

// The lower bound admits values stored as signed: "-1" reads as 4294967295. "4294967296" is
// refused, and *out keeps its value.
int QLX_ConfigObj::GetField(const char *name, std::uint32_t *out) const
{
    return ReadNumber(m_Fields.GetListItem(name), INT32_MIN, UINT32_MAX, out);
}

// Works the same way in 16 bits: "-1" reads as 65535, while "65536" and "-32769" are refused.
int QLX_ConfigObj::GetField(const char *name, std::uint16_t *out) const
{
    return ReadNumber(m_Fields.GetListItem(name), INT16_MIN, UINT16_MAX, out);
}

// Uses its own parser because ReadNumber goes through long long, which ends at
// 9223372036854775807.
int QLX_ConfigObj::GetField(const char *name, std::uint64_t *out) const
{
    QLX_Field *f = m_Fields.GetListItem(name);
    std::uint64_t v;
    if (!f || !ParseUnsigned64(f->GetValue(), &v))
        return 0;
    *out = v;
    return 1;
}

int QLX_ConfigObj::GetField(const char *name, QLX_ConfigObj **out) const
{
    QLX_ConfigObj *obj = GetConfigObj(name);
    if (!obj)
        return 0;
    *out = obj;
    return 1;
}

// Only the first field of that name is looked at; if it is a plain field, the result is null.
QLX_ConfigObj *QLX_ConfigObj::GetConfigObj(const char *name) const
{
    QLX_Field *f = m_Fields.GetListItem(name);
    if (!f || !f->IsConfigObj())
        return nullptr;
    return static_cast<QLX_ConfigObj *>(f);
}

int QLX_ConfigObj::Clear()
{
    return m_Fields.Clear();
}

int QLX_ConfigObj::Serialize(void *buffer, std::uint32_t size) const
{
    if (!buffer)
        return 0;
    // WriteData checks no bounds, so the size must be settled here. The 64-bit count also exposes
    // a tree whose 32-bit GetDataSize would wrap.
    std::uint64_t need = EncodedSize(this);
    if (need > QLX_CONFIG_MAX_SIZE || need > size)
        return 0;
    WriteData(static_cast<std::uint8_t *>(buffer));
    return 1;
}

int QLX_ConfigObj::Deserialize(const void *data, std::uint64_t length, std::uint32_t *error)
{
    return DeserializeWithin(data, length, error, nullptr);
}

int QLX_ConfigObj::Deserialize(const void *data, std::uint64_t length, std::uint32_t *error,
                               const DecodeLimits &limits)
{
    return DeserializeWithin(data, length, error, &limits);
}

int QLX_ConfigObj::DeserializeWithin(const void *data, std::uint64_t length, std::uint32_t *error,
                                     const DecodeLimits *limits)
{
    // Every refusal comes before the takeover below, so the object keeps its name and children.
    auto refuse = [&](std::uint32_t code, const char *what, std::uint64_t pos) {
        QLX_GetReportFunction("QLX_ConfigObj", __LINE__)(
            QLX_LEVEL_ERROR, "Invalid configuration data - %s at byte %" PRIu64 " of %" PRIu64,
            what, pos, length);
        if (error)
            *error = code;
        return 0;
    };
    if (!data)
        return refuse(QLX_CONFIG_ERR_INVAL, "no data", 0);
    if (length > QLX_CONFIG_MAX_SIZE)
        return refuse(QLX_CONFIG_ERR_TOOBIG, "too large", 0);
    QLX_ConfigObj decoded;
    Decoder decoder(static_cast<const std::uint8_t *>(data), length, limits);
    if (!decoder.DecodeTop(&decoded))
        return refuse(decoder.Error(), decoder.Fault(), decoder.FaultPos());
    // Take over the decoded name and children; nothing can fail from here.
    QLX_HeapFree(m_pName);
    m_pName = decoded.m_pName;
    m_NameLength = decoded.m_NameLength;
    // The name buffer has changed hands; without this the destructor of decoded would free it a
    // second time.
    decoded.m_pName = nullptr;
    decoded.m_NameLength = 0;
    m_Fields.Clear();
    while (QLX_Field *f = decoded.m_Fields.GetHead()) {
        // A child must leave the old list before AddField links it here, since both lists use the
        // same links. AddField also turns its parent pointer from decoded to this object.
        decoded.m_Fields.RemoveListItem(f);
        AddField(f);
    }
    if (error)
        *error = QLX_CONFIG_OK;
    return 1;
}

int QLX_ConfigObj::Save(const char *path, const char *keyText) const
{
    auto report = QLX_GetReportFunction("QLX_ConfigObj", __LINE__);
    if (!path || !keyText) {
        report(QLX_LEVEL_ERROR, "Cannot save configuration file - %s: no path or key", path ? path : "");
        return 0;
    }
    // The strings below throw when memory runs out, unlike the nothrow allocations of the tree, so
    // the exception is turned into a report and 0.
    try {
        std::uint64_t need = EncodedSize(this);
        // Also catches the UINT64_MAX that EncodedSize gives for a name too long to encode.
        if (need > QLX_CONFIG_MAX_SIZE) {
            report(QLX_LEVEL_ERROR, "Cannot save configuration file - %s: data cannot be encoded", path);
            return 0;
        }
        std::string plain(static_cast<std::size_t>(need), '\0');
        std::string sealed;
        if (!Serialize(plain.data(), static_cast<std::uint32_t>(need)) ||
            !PlatSealWithKeyText(keyText, plain, sealed)) {
            report(QLX_LEVEL_ERROR, "Cannot save configuration file - %s: cannot seal data", path);
            return 0;
        }
        std::uint32_t err = 0;
        if (!PlatWriteFileAtomic(path, sealed.data(), sealed.size(), 0600, &err)) {
            report(QLX_LEVEL_ERROR, "Cannot save configuration file - %s: error %" PRIu32, path, err);
            return 0;
        }
        return 1;
    } catch (const std::bad_alloc &) {
        report(QLX_LEVEL_ERROR, "Cannot save configuration file - %s: out of memory", path);
        return 0;
    }
}

// On a read failure *error gets the code from reading the file, such as ENOENT; on later failures
// it gets a QLX_CONFIG_ERR code. The object changes only when reading, opening the envelope and
// decoding have all succeeded.
int QLX_ConfigObj::Load(const char *path, const char *keyText, std::uint32_t *error)
{
    auto report = QLX_GetReportFunction("QLX_ConfigObj", __LINE__);
    auto fail = [&](std::uint32_t code, const char *why) {
        report(QLX_LEVEL_ERROR, "Cannot load configuration file - %s: %s", path ? path : "", why);
        if (error)
            *error = code;
        return 0;
    };
    if (!path || !keyText)
        return fail(QLX_CONFIG_ERR_INVAL, "no path or key");
    try {
        std::string sealed, plain;
        std::uint32_t err = 0;
        // the envelope adds well under 4 KiB to the sealed data
        if (!PlatReadWholeFile(path, sealed, &err, std::size_t(QLX_CONFIG_MAX_SIZE) + 4096)) {
            if (error)
                *error = err;
            // A missing file is a first start: a caller that asked for the
            // code handles it, and any report here would reach an operator
            // (the client shows early reports as boxes).
            if (err != ENOENT || !error)
                report(QLX_LEVEL_ERROR, "Cannot load configuration file - %s: error %" PRIu32, path, err);
            return 0;
        }
        if (!PlatOpenWithKeyText(keyText, sealed, plain))
            return fail(QLX_CONFIG_ERR_FORMAT, "wrong key or damaged file");
        // A local code is used because error may be null, while the decoder's reason is still to
        // be passed on.
        std::uint32_t code = 0;
        if (!Deserialize(plain.data(), plain.size(), &code))
            return fail(code, "invalid configuration data");
        if (error)
            *error = QLX_CONFIG_OK;
        return 1;
    } catch (const std::bad_alloc &) {
        return fail(QLX_CONFIG_ERR_NOMEM, "out of memory");
    }
}

// The text behind this pointer may be overwritten by a later QLX_SetDck, so callers should not
// hold on to it.
const char *QLX_GetDck()
{
    return g_Dck;
}

// A null or empty text goes back to the default. Otherwise the text is copied and takes effect for
// later QLX_GetDck calls.
int QLX_SetDck(const char *keyText)
{
    if (!keyText || !keyText[0]) {
        g_Dck = kDefaultDck;
        return 1;
    }
    // At most 1023 characters fit beside the terminator. A longer text is refused whole, not cut,
    // and the key in effect stays.
    if (std::strlen(keyText) >= sizeof g_DckSetting)
        return 0;
    QLX_CopyText(g_DckSetting, sizeof g_DckSetting, keyText);
    g_Dck = g_DckSetting;
    return 1;
}
