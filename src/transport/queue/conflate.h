// The delivery queue's conflation lives with the records it merges.
#pragma once

#include "messages/conflate.h"
