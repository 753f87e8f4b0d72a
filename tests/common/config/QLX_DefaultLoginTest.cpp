// The rule for the shipped login, shared by every way into the server.
#include <gtest/gtest.h>

#include "common/config/QLX_DefaultLogin.h"

TEST(QLX_DefaultLogin, ShippedLoginIsRefusedFromAnyPeerButLoopback)
{
    struct {
        const char *user, *password, *peer;
        bool refused;
    } rows[] = {
        {QLX_DEFAULT_LOGIN_USER, QLX_DEFAULT_LOGIN_PASSWORD, "127.0.0.1", false},
        {QLX_DEFAULT_LOGIN_USER, QLX_DEFAULT_LOGIN_PASSWORD, "::1", false},
        {QLX_DEFAULT_LOGIN_USER, QLX_DEFAULT_LOGIN_PASSWORD, "::ffff:127.0.0.2", false},
        {QLX_DEFAULT_LOGIN_USER, QLX_DEFAULT_LOGIN_PASSWORD, "10.1.2.3", true},
        {QLX_DEFAULT_LOGIN_USER, QLX_DEFAULT_LOGIN_PASSWORD, "::ffff:10.1.2.3", true},
        {QLX_DEFAULT_LOGIN_USER, QLX_DEFAULT_LOGIN_PASSWORD, "127.0.0.1x", true},
        {QLX_DEFAULT_LOGIN_USER, QLX_DEFAULT_LOGIN_PASSWORD, "127.1", true},
        {QLX_DEFAULT_LOGIN_USER, QLX_DEFAULT_LOGIN_PASSWORD, "", true},
        {QLX_DEFAULT_LOGIN_USER, QLX_DEFAULT_LOGIN_PASSWORD, nullptr, true},
        // Any other login is no business of this rule.
        {QLX_DEFAULT_LOGIN_USER, "changed", "10.1.2.3", false},
        {"operator", QLX_DEFAULT_LOGIN_PASSWORD, "10.1.2.3", false},
    };
    for (auto &r : rows)
        EXPECT_EQ(r.refused, QLX_IsShippedLoginRefused(r.user, r.password, r.peer)) << (r.peer ? r.peer : "null");
}
