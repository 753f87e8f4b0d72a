#pragma once

// The shipped server login. It is the default of the server's login setting
// and the command-line utility's built-in login; both read it from here only.
// Never log or print these values.
inline constexpr const char QLX_DEFAULT_LOGIN_USER[] = "admin";
inline constexpr const char QLX_DEFAULT_LOGIN_PASSWORD[] = "tulip";

// Key text of the encrypted user profiles (a setting whose default is the
// shipped value). The environment variable COBALITH_PROFILE_KEY replaces it.
inline constexpr const char QLX_DEFAULT_PROFILE_KEY[] = "Cobalith user profile v1";

// The key in effect (the environment's when set and not empty, else the
// default). The text belongs to the process; never log it.
const char *QLX_GetProfileKey();
