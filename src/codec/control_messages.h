// The server's control messages: login answer (80), error reports (61) and
// configuration files (57).
#pragma once

#include "codec/stopbit.h"
#include "zarvcomm.h"

namespace zarv {

ServerInfoRecord* DecodeServerInfo(ReadCursor& c);
ErrorRecord* DecodeErrorMessages(ReadCursor& c);
ConfigFileRecord* DecodeConfigFile(ReadCursor& c);
void ReadConfigEntry(ConfigEntry& entry, ReadCursor& c);
char* ReadRawText(ReadCursor& c, uint32_t n);

void FreeServerInfo(void* record);
void FreeErrorMessages(void* record);
void FreeConfigFile(void* record);

}  // namespace zarv
