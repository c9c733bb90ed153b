#include "services/platform/linux_desktop/injection_ledger.h"

#include <gtest/gtest.h>

namespace q7::x11 {
namespace {

using K = InjectionLedger::Kind;

TEST(InjectionLedger, EachEventWeInjectedIsClaimedOnceAndNothingElse) {
  InjectionLedger ledger;
  const qint64 now = InjectionLedger::nowMs();
  ledger.expect(K::key, 50);
  ledger.expect(K::key, 50);
  ledger.expect(K::button, 1);
  // Another client's key, or a move we never made: a person's.
  EXPECT_FALSE(ledger.claim(K::key, 51, now));
  EXPECT_FALSE(ledger.claim(K::motion, 0, now));
  EXPECT_TRUE(ledger.claim(K::key, 50, now));
  EXPECT_TRUE(ledger.claim(K::button, 1, now));
  EXPECT_TRUE(ledger.claim(K::key, 50, now));
  // A third press of the same key was not ours.
  EXPECT_FALSE(ledger.claim(K::key, 50, now));
  // An entry whose event never came stands for nothing once it is old.
  ledger.expect(K::motion, 0);
  EXPECT_FALSE(ledger.claim(K::motion, 0, InjectionLedger::nowMs() + InjectionLedger::kKeepMs + 1000));
}

}  // namespace
}  // namespace q7::x11
