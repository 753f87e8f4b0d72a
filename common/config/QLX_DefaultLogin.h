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
// stored login is the shipped one it is accepted from loopback peers only,
// since anyone can look it up. True when a login to the stored user and
// password must be refused for a peer at peerAddress.
bool QLX_IsShippedLoginRefused(const char *storedUser, const char *storedPassword, const char *peerAddress);

// Key text of the encrypted user profiles (a setting whose default is the
// shipped value). The environment variable COBALITH_PROFILE_KEY replaces it.
inline constexpr const char QLX_DEFAULT_PROFILE_KEY[] = "Cobalith user profile v1";

// The key in effect (the environment's when set and not empty, else the
// default). The text belongs to the process; never log it.
const char *QLX_GetProfileKey();
