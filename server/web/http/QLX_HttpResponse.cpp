#include "server/web/http/QLX_HttpResponse.h"
// Header-only; this unit keeps one source per class.
