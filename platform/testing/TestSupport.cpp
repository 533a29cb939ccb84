// The parts of the test helpers that every system shares.
#include "platform/testing/TestSupport.h"

#include <utility>

namespace platform::test {

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), saved_(GetEnv(name_)) {
  SetEnv(name_, value);
}

ScopedEnv::~ScopedEnv() { SetEnv(name_, saved_); }

}  // namespace platform::test
