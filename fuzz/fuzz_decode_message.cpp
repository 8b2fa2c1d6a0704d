// Feeds arbitrary bytes to the frame decoder as the receive thread would: the
// input is the only memory it may touch, and whatever it returns is profiled
// and released exactly as after a delivery.
#include <cstddef>
#include <cstdint>

#include "messages/messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t msgType = 0;
  uint32_t packetID = 0;
  void* record = zarv::DecodeMessage(data, size, msgType, packetID);
  if (record != nullptr) {
    const auto delivered = static_cast<int32_t>(msgType);
    DataProfile* profile = zarv::GetDataProfile(record, delivered, packetID);
    zarv::DeleteZarvPacket(record, delivered);
    zarv::FreeDataProfile(profile, delivered);
  }
  return 0;
}
