#pragma once

#include <string>

#include "logging/logging.h"

namespace veskalpkg::testing {

// Collects the process-wide logger's lines for the length of a test.
class CapturedLog {
  public:
    CapturedLog() : saved_(logging::logger) {
        logging::logger = logging::Logger([this](std::string_view line) { text += line; });
    }
    ~CapturedLog() { logging::logger = saved_; }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::string text;

  private:
    logging::Logger saved_;
};

}  // namespace veskalpkg::testing
