// Test support: a fixture holding a ledger grown from the genesis of Events,
// for the tests of the ledger and of what reads one.
#ifndef VESK_TOOLS_TESTKIT_LEDGER_FIXTURE_H_
#define VESK_TOOLS_TESTKIT_LEDGER_FIXTURE_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "frame/id.h"
#include "ledger/ledger.h"
#include "tools/testkit/events.h"

namespace vesk::testkit {

class LedgerTest : public ::testing::Test {
 protected:
  Events ev;
  ledger::Ledger l = *ledger::Ledger::New(ev.genesis().raw);

  // Offers f to the ledger: an error fails the test and reads as rejected.
  ledger::State Add(const SignedFrame& f) {
    Result<ledger::State> r = l.Add(f.raw);
    EXPECT_TRUE(r) << r.error().Message();
    return r.value_or(ledger::State::kRejected);
  }

  // Adds f, which must reach the state want; returns it, so that a fixture
  // can name the events it grows.
  SignedFrame Added(SignedFrame f, ledger::State want = ledger::State::kAccepted) {
    EXPECT_EQ(Add(f), want);
    return f;
  }

  // The given IDs in the ledger's order.
  std::vector<frame::ID> InOrder(const std::vector<frame::ID>& ids) const {
    std::vector<frame::ID> out;
    for (const frame::ID& id : l.Order()) {
      if (std::ranges::find(ids, id) != ids.end()) out.push_back(id);
    }
    return out;
  }
};

}  // namespace vesk::testkit

#endif  // VESK_TOOLS_TESTKIT_LEDGER_FIXTURE_H_
