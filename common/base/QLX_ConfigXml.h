#pragma once
#include <cstdint>

class QLX_ConfigObj;

// Configuration objects as readable XML:
//   <Object name="ProductConfig">
//     <Field name="ControlPort">9152</Field>
//     <Object name="Triggers">...</Object>
//   </Object>
// Used for the product configuration file and exported commands.

// Writes obj as the document's root element to path atomically (temporary
// file, sync, rename) with the given mode. 1 for success; 0 with *err.
int QLX_SaveConfigXml(const QLX_ConfigObj *obj, const char *path, std::uint32_t mode,
                      std::uint32_t *err);

// Reads path into obj (its name and children replaced). A document with a
// DOCTYPE (so no entity can be declared or expanded), a root that is not
// <Object>, an unknown element, nesting deeper than 64 or a file above
// 16 MiB is refused. 0 with *err: the system error of reading (ENOENT for a
// missing file) or EBADMSG for bad content; obj unchanged then.
int QLX_LoadConfigXml(const char *path, QLX_ConfigObj *obj, std::uint32_t *err);

// As QLX_LoadConfigXml for a document already in memory (length bytes).
int QLX_ParseConfigXml(const char *data, std::uint64_t length, QLX_ConfigObj *obj, std::uint32_t *err);
