// The server's control messages: login answer (80), error reports (61) and
// configuration files (57); and the two bodies read inline, the text (48) and
// the 48-byte record (59).
#pragma once

#include "codec/stopbit.h"
#include "zarvcomm.h"

namespace zarv {

ServerInfoRecord* DecodeServerInfo(ReadCursor& c);
ErrorRecord* DecodeErrorMessages(ReadCursor& c);
ConfigFileRecord* DecodeConfigFile(ReadCursor& c);
void ReadConfigEntry(ConfigEntry& entry, ReadCursor& c);
char* ReadRawText(ReadCursor& c, uint32_t n);

// Everything after the msgType up to the end of the frame, checksum included,
// as a zero-terminated text (FreeText48); null when out of memory.
char* DecodeText48(ReadCursor& c);
void FreeText48(void* record);
ZarvType59Record* DecodeType59(ReadCursor& c);

void FreeServerInfo(void* record);
void FreeErrorMessages(void* record);
void FreeConfigFile(void* record);

}  // namespace zarv
