/*
 * Both functions fetch the object anew on each call and treat a null one as not connected.
 */
#include "api/comm.h"

#include "api/zarv_comm.h"

namespace zarv {

bool CommIsConnected() {
  ZarvComm* comm = Comm();
  return comm != nullptr && comm->IsConnected();
}

int CommSchedulePacket(const uint8_t* data, int32_t count) {
  ZarvComm* comm = Comm();
  if (comm == nullptr || !comm->IsConnected()) return -4;
  return comm->SchedulePacket(data, count);
}

}  // namespace zarv
