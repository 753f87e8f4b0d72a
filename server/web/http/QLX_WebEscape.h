#pragma once
#include <string>

// The one escaping module of the web interface: every value a page, a feed
// or a message inserts passes through one of these. Null gives "".
// Safe for concurrent use.

// HTML text and attribute values (single- or double-quoted): & < > " '.
std::string QLX_EscHtml(const char *text);
inline std::string QLX_EscHtml(const std::string &text) { return QLX_EscHtml(text.c_str()); }
// A URL component (query value, path segment): everything but the
// unreserved characters A-Z a-z 0-9 - . _ ~ is percent-encoded.
std::string QLX_EscUrl(const char *text);
// XML text and attribute values: & < > " ' as entities; control characters
// that XML 1.0 cannot carry become '?'.
std::string QLX_EscXml(const char *text);
