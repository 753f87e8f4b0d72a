#pragma once
#include <cstddef>
#include <cstdint>

// Text helpers. Texts are UTF-8 bytes; case changes touch only ASCII
// letters. All functions are safe for concurrent use on different texts.

// Bounded copy: copies at most size-1 bytes of src and a terminator into
// dst (size 0 writes nothing; null src gives ""). Returns 1 when all of src
// fitted, 0 when it was cut.
int QLX_StrCopy(char *dst, const char *src, std::size_t size);

// Default separators of QLX_GetToken: space, tab, comma, semicolon, CR, LF.
extern const char *const QLX_TOKEN_SEPARATORS;

// Takes the next token of text, starting at *position: separators before it
// are skipped (so empty pieces between two separators are passed over), the
// token runs to the next separator or the end, and *position moves past
// that separator. Returns 1 with the token in token (size bytes), or 0 at
// the end of text (token ""). A token that does not fit into size-1 bytes
// is refused: 0, token "", and *position moves past it.
int QLX_GetToken(const char *text, std::uint32_t *position, char *token,
                 const char *separators = QLX_TOKEN_SEPARATORS, std::size_t size = 256);
int QLX_GetToken(const char *text, std::uint32_t *position, char *token, char separator,
                 std::size_t size = 256);

// In place; return text.
char *QLX_StrToLower(char *text);
char *QLX_StrToUpper(char *text);
// Upper-cased bounded copy of src into dst (size bytes); returns dst.
char *QLX_StrCopyToUpper(char *dst, const char *src, std::size_t size);

// Shortens text for display to at most maxChars characters: a longer text
// keeps its start and ends in "..." (never splits a UTF-8 sequence). Writes
// into out (size bytes) and returns out.
char *QLX_BuildShortName(const char *text, std::uint32_t maxChars, char *out, std::size_t size);

// 1 when name may be used as a command or file name: not empty, and none of
// the characters \ / . : * ? < > " nor a control character.
int QLX_ValidateFileName(const char *name);
