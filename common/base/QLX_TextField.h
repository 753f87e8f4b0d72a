#pragma once
#include <cstdint>

#include "common/base/QLX_Heap.h"

// Getter and bounded setter of a fixed text member (QLX_CopyText: a text that
// does not fit is cut, never overflowed).
#define QLX_TEXT_PROPERTY(Name, member)                                       \
    const char *Get##Name() const { return member; }                          \
    void Set##Name(const char *value) { QLX_CopyText(member, sizeof(member), value); }

// Getter and setter of a number or flag member.
#define QLX_VALUE_PROPERTY(Name, type, member)                                \
    type Get##Name() const { return member; }                                 \
    void Set##Name(type value) { member = value; }
