/*
 * Converts configuration object trees to XML text and back, with nested Object elements for
 * objects and Field elements for plain fields. Saving builds a pugixml document recursively,
 * renders it to memory and hands the bytes to an atomic file write. Loading reads the file under a
 * size cap and passes the bytes to the parser, which can also be called directly. The parser
 * builds a separate tree first and touches the caller's object only once the whole input has been
 * accepted.
 */
#include "common/base/QLX_ConfigXml.h"

#include <cerrno>
#include <cstring>
#include <pugixml.hpp>
#include <sstream>
#include <string>

#include "common/base/QLX_ConfigObj.h"
#include "common/base/QLX_FieldVisitor.h"
#include "platform/PlatFile.h"

namespace {

// The root counts as depth 1, so 64 nested objects including the root are read and a 65th is
// refused. This bounds the recursion of ReadNode.
constexpr std::uint32_t kMaxDepth = 64;
constexpr std::size_t kMaxFile = 16u << 20;

void WriteNode(const QLX_ConfigObj *obj, pugi::xml_node out)
{
    // A null name and an empty one give the same attribute, so the XML does not tell them apart.
    out.append_attribute("name") = obj->GetName() ? obj->GetName() : "";
    for (QLX_Field *f = obj->GetFieldList()->GetHead(); f; f = f->GetNext()) {
        if (f->IsConfigObj()) {
            WriteNode(static_cast<const QLX_ConfigObj *>(f), out.append_child("Object"));
        } else {
            pugi::xml_node e = out.append_child("Field");
            e.append_attribute("name") = f->GetName() ? f->GetName() : "";
            if (f->GetValue() && f->GetValue()[0])
                e.append_child(pugi::node_pcdata).set_value(f->GetValue());
        }
    }
}

// Adds the children to obj as it goes, so a 0 can leave obj partly filled; callers must pass a
// tree they will discard on failure.
int ReadNode(const pugi::xml_node &in, QLX_ConfigObj *obj, std::uint32_t depth)
{
    if (depth > kMaxDepth)
        return 0;
    for (pugi::xml_node c = in.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element)
            continue;
        const char *name = c.attribute("name").value();
        if (!std::strcmp(c.name(), "Field")) {
            // No duplicate check is requested, so repeated names are kept in document order.
            if (!obj->AddField(name, c.text().get()))
                return 0;
        } else if (!std::strcmp(c.name(), "Object")) {
            QLX_ConfigObj *child = obj->AddConfigObj(name);
            if (!child || !ReadNode(c, child, depth + 1))
                return 0;
        } else {
            return 0;
        }
    }
    return 1;
}

} // namespace

int QLX_SaveConfigXml(const QLX_ConfigObj *obj, const char *path, std::uint32_t mode,
                      std::uint32_t *err)
{
    if (!obj || !path || !path[0]) {
        if (err)
            *err = EINVAL;
        return 0;
    }
    pugi::xml_document doc;
    WriteNode(obj, doc.append_child("Object"));
    std::ostringstream text;
    doc.save(text, "  ", pugi::format_default, pugi::encoding_utf8);
    std::string data = text.str();
    return PlatWriteFileAtomic(path, data.data(), data.size(), mode, err) ? 1 : 0;
}

int QLX_LoadConfigXml(const char *path, QLX_ConfigObj *obj, std::uint32_t *err)
{
    std::uint32_t local = 0;
    if (!err)
        err = &local;
    if (!obj || !path || !path[0]) {
        *err = EINVAL;
        return 0;
    }
    std::string data;
    if (!PlatReadWholeFile(path, data, err, kMaxFile))
        return 0;
    return QLX_ParseConfigXml(data.data(), data.size(), obj, err);
}

int QLX_ParseConfigXml(const char *data, std::uint64_t length, QLX_ConfigObj *obj, std::uint32_t *err)
{
    std::uint32_t local = 0;
    if (!err)
        err = &local;
    *err = EINVAL;
    if (!obj || (!data && length))
        return 0;
    *err = EBADMSG;
    // Repeats the cap for callers that pass a buffer directly; exactly 16777216 bytes still pass.
    if (length > kMaxFile)
        return 0;
    pugi::xml_document doc;
    // Doctype nodes are parsed only to be refused; pugixml never expands
    // entities beyond the five predefined ones. A field's text is kept as
    // written: a value of blanks only stays (the indentation between
    // elements is never a field's only child) and a CR is not turned into
    // LF, so an exported command imports byte for byte.
    const unsigned flags =
        (pugi::parse_default & ~pugi::parse_eol) | pugi::parse_ws_pcdata_single | pugi::parse_doctype;
    pugi::xml_parse_result parsed = doc.load_buffer(data, static_cast<std::size_t>(length), flags);
    if (!parsed)
        return 0;
    pugi::xml_node root;
    // The top level must hold exactly one element; a second one or a doctype refuses the input.
    for (pugi::xml_node c = doc.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_doctype)
            return 0;
        if (c.type() == pugi::node_element) {
            if (root)
                return 0;
            root = c;
        }
    }
    if (!root || std::strcmp(root.name(), "Object"))
        return 0;
    QLX_ConfigObj fresh(root.attribute("name").value());
    if (!fresh.IsValid() || !ReadNode(root, &fresh, 1))
        return 0;
    // Up to here obj is unchanged, so malformed input costs the caller nothing.
    if (!QLX_ReplaceChildren(obj, &fresh)) {
        *err = ENOMEM;
        return 0;
    }
    obj->SetName(fresh.GetName());
    *err = 0;
    return 1;
}
