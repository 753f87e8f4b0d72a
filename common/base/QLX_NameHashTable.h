#pragma once
#include <cstdint>
#include <cstring>

#include "common/base/QLX_List.h"
#include "common/base/QLX_Object.h"

// Table from names to values in 256 buckets; the bucket of a name is the
// sum of its bytes modulo 256. Within a bucket entries keep the order they
// were added in and names compare exactly (bytewise, case-sensitive); a name
// added twice stands behind the first entry and is never found.
//
// Threads: fill it first, then read it from any number of threads.
template <class V>
class QLX_NameHashTable : public QLX_Object {
public:
    QLX_NameHashTable() = default;
    ~QLX_NameHashTable() override { Clear(); }

    static std::uint32_t GetBucket(const char *name)
    {
        std::uint8_t sum = 0;
        for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p)
            sum = static_cast<std::uint8_t>(sum + *p);
        return sum;
    }

    // Appends name with value. A null name is ignored (result 1); 0 when
    // the entry cannot be stored.
    int Add(const char *name, V value)
    {
        if (!name)
            return 1;
        std::uint32_t b = GetBucket(name);
        if (!m_Buckets[b]) {
            m_Buckets[b] = new (std::nothrow) QLX_List<V>();
            if (!m_Buckets[b])
                return 0;
            ++m_BucketsInUse;
        }
        return m_Buckets[b]->AddItemToTail(value, name, QLX_LIST_NO_ID) ? 1 : 0;
    }

    // The value of the first entry named exactly name; 0 when none.
    int Find(const char *name, V *value) const
    {
        if (!name)
            return 0;
        QLX_List<V> *list = m_Buckets[GetBucket(name)];
        if (!list)
            return 0;
        auto *item = list->GetListItem(name);
        if (!item)
            return 0;
        *value = item->m_Item;
        return 1;
    }

    std::uint32_t GetBucketsInUse() const { return m_BucketsInUse; }

    void Clear()
    {
        for (auto &b : m_Buckets) {
            delete b;
            b = nullptr;
        }
        m_BucketsInUse = 0;
    }

private:
    QLX_List<V> *m_Buckets[256] = {};
    std::uint32_t m_BucketsInUse = 0;
};
