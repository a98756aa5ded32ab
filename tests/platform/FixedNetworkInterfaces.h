/*
 * A test double for NetworkInterfaces that answers every query from the vector given at
 * construction: the listing always holds exactly those interfaces, and the primary interface and
 * computer name are always empty.
 */
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/NetworkInterfaces.h"

namespace km::test {

// Interfaces that never change: a fixed listing, no primary interface, no watching.
class FixedNetworkInterfaces final : public NetworkInterfaces {
 public:
  explicit FixedNetworkInterfaces(std::vector<Ipv4Interface> interfaces) : interfaces_(std::move(interfaces)) {}
  Ipv4InterfaceListing listIPv4Interfaces() const override { return {interfaces_, 0}; }
  std::optional<std::string> primaryInterface() const override { return std::nullopt; }
  // The handler parameter is unnamed and discarded, so it is never called, and the returned source
  // is default-built.
  RunLoopSource watchChanges(ChangeHandler, GMainContext*) const override { return {}; }
  std::optional<std::string> computerName() const override { return std::nullopt; }

 private:
  std::vector<Ipv4Interface> interfaces_;
};

}  // namespace km::test
