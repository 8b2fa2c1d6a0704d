// Points the error log at a private temporary root and reads its files back.
#include "log_capture.h"

#include "temp_log_root.h"

namespace zarv::test {
namespace {

zarvtest::TempLogRoot& Root() {
  static zarvtest::TempLogRoot root("zarv_codec_");
  return root;
}

}  // namespace

void ClearErrorLog() { Root().Reset("codectest"); }

bool ErrorLogContains(const std::string& text) { return Root().Contains(text); }

}  // namespace zarv::test
