#include "server/web/http/QLX_HttpPart.h"
// Header-only; this unit keeps one source per class.
