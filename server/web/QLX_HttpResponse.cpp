#include "server/web/QLX_HttpResponse.h"
// Header-only; this unit keeps one source per class.
