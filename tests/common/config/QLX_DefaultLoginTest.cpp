// The rule for the shipped login, shared by every way into the server.
#include <gtest/gtest.h>

#include "common/config/QLX_DefaultLogin.h"
#include "platform/PlatPeer.h"

// Each row pairs a login, a peer address and a uid with the expected answer. The shipped login
// passes when the peer is a complete loopback address and the uid is root's or the process's own.
// Trailing characters, the short form 127.1, an empty peer and a null peer are refused. User and
// password must both match before the rule applies at all.
TEST(QLX_DefaultLogin, ShippedLoginIsRefusedFromAnyPeerButLoopbackRootOrOwnUser)
{
    const long self = static_cast<long>(PlatGetEffectiveUid());
    // Picks a uid different from the process's own: 65534, or 65533 when the tests themselves run
    // as 65534.
    const long other = self == 65534 ? 65533 : 65534;
    struct {
        const char *user, *password, *peer;
        bool refused;
        // Rows that give no uid describe a connection owned by root.
        long uid = 0;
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
        {QLX_DEFAULT_LOGIN_USER, QLX_DEFAULT_LOGIN_PASSWORD, "127.0.0.1", false, self},
        // Another local account, or one the socket table did not show.
        {QLX_DEFAULT_LOGIN_USER, QLX_DEFAULT_LOGIN_PASSWORD, "127.0.0.1", true, other},
        {QLX_DEFAULT_LOGIN_USER, QLX_DEFAULT_LOGIN_PASSWORD, "::1", true, -1},
        // Any other login is no business of this rule.
        {QLX_DEFAULT_LOGIN_USER, "changed", "127.0.0.1", false, other},
        {QLX_DEFAULT_LOGIN_USER, "changed", "10.1.2.3", false},
        {"operator", QLX_DEFAULT_LOGIN_PASSWORD, "10.1.2.3", false},
    };
    for (auto &r : rows)
        EXPECT_EQ(r.refused, QLX_IsShippedLoginRefused(r.user, r.password, r.peer, r.uid)) << (r.peer ? r.peer : "null");
}
