#pragma once
// Sets TZ for one test (a zone given by its rule needs no zone files) and
// puts the old value back.
#include <cstdlib>
#include <ctime>
#include <string>

class TestZone {
public:
    TestZone()
    {
        const char *old = std::getenv("TZ");
        m_Had = old != nullptr;
        if (old)
            m_Old = old;
    }
    explicit TestZone(const char *zone) : TestZone() { Set(zone); }
    ~TestZone()
    {
        if (m_Had)
            setenv("TZ", m_Old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // The platform's readings of local time take a changed TZ up themselves.
    void Set(const char *zone) { setenv("TZ", zone, 1); }

private:
    bool m_Had = false;
    std::string m_Old;
};
