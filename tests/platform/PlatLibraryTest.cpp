#include <gtest/gtest.h>

#include <cstring>

#include "platform/PlatLibrary.h"

// Callers test the result instead of crashing on a library or a name that is
// not there; one that is there is callable through the type it is bound to.
TEST(PlatLibrary, MissingLibraryOrNameIsNullAndAFoundOneIsCallable)
{
    EXPECT_EQ(nullptr, PlatLibrarySymbol("libcbl-no-such-library.so.9", "strlen"));
    EXPECT_EQ(nullptr, PlatLibrarySymbol("libc.so.6", "cbl_no_such_function"));
    EXPECT_EQ(nullptr, PlatLibrarySymbol(nullptr, "strlen"));
    decltype(&std::strlen) len = nullptr;
    ASSERT_TRUE(PlatBindFunction(len, "libc.so.6", "strlen"));
    EXPECT_EQ(5u, len("hello"));
    EXPECT_FALSE(PlatBindFunction(len, "libc.so.6", "cbl_no_such_function"));
    EXPECT_EQ(nullptr, len);
}
