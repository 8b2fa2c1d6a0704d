// Corporate-action text, shared by the quote, indicator and history decoders.
#pragma once

namespace zarv {

// The readable corporate-action text of input (null gives "", empty gives the
// ex-rights text): a new heap text of at most 99 bytes (free with delete[]),
// owned by the caller; null only when out of memory.
char* CorporateActionText(const char* input);

}  // namespace zarv
