#pragma once
#include <cstdint>

// Root of every shared class. A constructor sets m_Valid to 1 only when it
// fully succeeded; whoever creates an object with new tests IsValid() and
// treats 0 as a failed creation.
class QLX_Object {
public:
    QLX_Object() = default;
    QLX_Object(const QLX_Object &) = delete;
    QLX_Object &operator=(const QLX_Object &) = delete;
    virtual ~QLX_Object() {}

    // Deletes the object through its virtual destructor. Call it through
    // QLX_Destroy() when the pointer may be null.
    virtual void Destroy() { delete this; }

    std::uint32_t IsValid() const { return m_Valid; }
    void SetValid(std::uint32_t valid) { m_Valid = valid; }

protected:
    std::uint32_t m_Valid = 0;
};

// Null-safe Destroy: does nothing for a null object.
inline void QLX_Destroy(QLX_Object *obj)
{
    if (obj)
        obj->Destroy();
}
