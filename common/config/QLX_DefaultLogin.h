#pragma once

// The shipped server login. It is the default of the server's login setting
// and the command-line utility's built-in login; both read it from here only.
// Never log or print these values.
inline constexpr const char QLX_DEFAULT_LOGIN_USER[] = "admin";
inline constexpr const char QLX_DEFAULT_LOGIN_PASSWORD[] = "tulip";

// True when user and password are still the shipped login.
bool QLX_IsShippedLogin(const char *user, const char *password);
// True for a loopback peer address as the sockets show it ("127.x.y.z",
// "::1", "::ffff:127.x.y.z").
bool QLX_IsLoopbackAddress(const char *address);
// The one rule for every way in (control port, web interface): while the
// stored login is the shipped one, anyone can look it up, so it is
// accepted only from a loopback peer whose process runs as root or as the
// server's own user (peerUid: the peer's uid from the kernel's socket
// table, -1 when unknown). True when a login to the stored user and
// password must be refused for that peer.
bool QLX_IsShippedLoginRefused(const char *storedUser, const char *storedPassword, const char *peerAddress,
                               long peerUid);
// The report line of that refusal (level 4), the same on every door.
#define QLX_SHIPPED_LOGIN_REFUSED_TEXT                                                                              \
    "Login from %s refused - the server login is still the shipped one, which is accepted only from this "       \
    "host's root account or the server's own account"

// Key text of the encrypted user profiles (a setting whose default is the
// shipped value). The environment variable COBALITH_PROFILE_KEY replaces it.
inline constexpr const char QLX_DEFAULT_PROFILE_KEY[] = "Cobalith user profile v1";

// The key in effect (the environment's when set and not empty, else the
// default). The text belongs to the process; never log it.
const char *QLX_GetProfileKey();
