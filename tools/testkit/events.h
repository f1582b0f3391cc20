// Test support: signed events of one ledger, each one distinct.
#ifndef VESK_TOOLS_TESTKIT_EVENTS_H_
#define VESK_TOOLS_TESTKIT_EVENTS_H_

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "covenant/covenant.h"
#include "event/grant.h"
#include "frame/id.h"
#include "tools/testkit/testkit.h"

namespace vesk::testkit {

// The key pair of a name, made once.
inline const KeyPair& Key(const std::string& name) {
  static std::map<std::string, KeyPair> keys;
  auto it = keys.find(name);
  if (it == keys.end()) it = keys.emplace(name, KeyPair::Named(name)).first;
  return it->second;
}

// Builds the events of the ledger rooted at the key "root". Parents may be
// given in any order; every event gets its own freshness, so no two are equal.
class Events {
 public:
  Events() : genesis_(Genesis(Key("root"))) {}

  const SignedFrame& genesis() const { return genesis_; }
  const frame::ID& g() const { return genesis_.id; }

  SignedFrame Note(const KeyPair& by, std::vector<frame::ID> parents,
                   std::optional<frame::ID> authority = {}, std::string address = "app",
                   std::string verb = "note") {
    return Sign(by, std::move(parents), authority, Builder().Address(address).Verb(verb));
  }

  SignedFrame Grant(const KeyPair& by, std::vector<frame::ID> parents, const event::Grant& g,
                    std::optional<frame::ID> authority = {}) {
    return Sign(by, std::move(parents), authority, Builder().Grant(g));
  }

  SignedFrame Revoke(const KeyPair& by, std::vector<frame::ID> parents, const frame::ID& target,
                     std::optional<frame::ID> authority = {}) {
    return Sign(by, std::move(parents), authority, Builder().Revoke(target));
  }

  // A share or unshare, at "peer" unless another address is given.
  SignedFrame Share(const KeyPair& by, std::vector<frame::ID> parents, const covenant::Share& s,
                    std::optional<frame::ID> authority = {}, std::string address = "peer") {
    return Sign(by, std::move(parents), authority, Builder().Share(s).Address(address));
  }

  SignedFrame Unshare(const KeyPair& by, std::vector<frame::ID> parents, const frame::ID& target,
                      std::optional<frame::ID> authority = {}) {
    return Sign(by, std::move(parents), authority, Builder().Unshare(target));
  }

  SignedFrame Merge(const KeyPair& by, std::vector<frame::ID> parents,
                    std::optional<frame::ID> authority = {}) {
    return Sign(by, std::move(parents), authority, Builder().Address("vesk").Verb("vesk.merge"));
  }

 private:
  EventBuilder Builder() const { return EventBuilder(genesis_.id); }

  SignedFrame Sign(const KeyPair& by, std::vector<frame::ID> parents,
                   std::optional<frame::ID> authority, EventBuilder b) {
    std::sort(parents.begin(), parents.end());
    ++fresh_;
    b.Parents(std::move(parents))
        .Fresh(
            {uint8_t(fresh_ >> 24), uint8_t(fresh_ >> 16), uint8_t(fresh_ >> 8), uint8_t(fresh_)});
    if (authority) b.Authority(*authority);
    return b.Sign(by);
  }

  SignedFrame genesis_;
  uint32_t fresh_ = 0;
};

// A grant of the given terms to a key.
inline event::Grant Terms(const KeyPair& to, std::string scope = "",
                          std::vector<std::string> verbs = {}, bool can_delegate = false) {
  return {to.public_key(), std::move(scope), std::move(verbs), can_delegate};
}

}  // namespace vesk::testkit

#endif  // VESK_TOOLS_TESTKIT_EVENTS_H_
